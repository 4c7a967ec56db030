// Post-effect chains of the OpenGL renderer: the "pfx 1" chain format and its parser, the built-in
// presets with their shaders, the four stages (bloom, the user's preset file, fxaa, fxaa_hq) with
// their loading, and the settings that switch stages on. gl_postfx.cpp runs a loaded chain.
// Private to render_gl/ (and its tests).
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>

namespace glr {

constexpr int kPfxMaxPasses = 16;
constexpr int kPfxMaxInputs = 4;
constexpr int kPfxMaxUniforms = 8;
constexpr size_t kPfxMaxFileBytes = 1048576;

// Sources of a pass input besides an earlier pass's index (0..15).
constexpr int kPfxSource = -1;     // the presented image
constexpr int kPfxMask = -2;       // the glow mask
constexpr int kPfxSourceDown = -3; // the presented image scaled down to the pass's size

struct PostEffectInput {
    char sampler[32];
    int source;
};

struct PostEffectUniform {
    char name[32];
    int count; // 1..4
    float v[4];
};

struct PostEffectPass {
    char name[32];
    char *shader; // owned (malloc); null until a "shader" line
    float scale;  // (0, 4]
    int format;   // 0 rgba8, 1 rgba16f
    int filter;   // 0 linear, 1 nearest
    int generated; // 0 run, 1 reuse
    int blend;    // 0 replace, 1 screen
    int input_count;
    PostEffectInput inputs[kPfxMaxInputs];
    int uniform_count;
    PostEffectUniform uniforms[kPfxMaxUniforms];
};

struct PostEffectChain {
    char name[32];
    int pass_count;
    int uses_mask;
    PostEffectPass passes[kPfxMaxPasses];
};

// Resolves a shader reference to an owned text (malloc), or answers null with a message in err.
using PfxLoader = char *(*)(const char *reference, const char *base_dir, char *err, size_t err_size);

int pfx_chain_parse(const char *text, const char *name, PfxLoader loader, const char *base_dir,
                    PostEffectChain *out, char *err, size_t err_size);
int pfx_chain_load_file(const char *path, PostEffectChain *out, char *err, size_t err_size);
char *pfx_read_file(const char *path, char *err, size_t err_size);
char *pfx_file_loader(const char *reference, const char *base_dir, char *err, size_t err_size);
char *pfx_builtin_only(const char *reference, const char *base_dir, char *err, size_t err_size);
const char *pfx_builtin_shader(const char *name);
int pfx_chain_builtin(const char *preset, PostEffectChain *out, char *err, size_t err_size);
void pfx_chain_free(PostEffectChain *chain);
int pfx_chain_set_uniform(PostEffectChain *chain, const char *name, int count, const float *values);

// The GL objects of one pass (gl_postfx.cpp builds them on first use).
struct PfxPassGl {
    GLuint program;
    GLint u_rcp, u_size, u_org, u_uv_rect;
    GLint samplers[kPfxMaxInputs];
    GLint uniforms[kPfxMaxUniforms];
    GLuint out_tex, out_fbo;
    int out_w, out_h;
    GLuint down_tex, down_fbo;
    int down_w, down_h;
};

enum PfxStageId { kStageBloom = 0, kStageUser = 1, kStageFxaa = 2, kStageFxaaHq = 3, kStageCount = 4 };

struct PfxStage {
    PostEffectChain chain;
    bool loaded, failed;
    PfxPassGl gl[kPfxMaxPasses];
};

extern PfxStage s_pfx_stages[kStageCount];
extern int s_post_aa;           // 0 off, 1 fxaa, 2 fxaa_hq
extern float s_bloom, s_bloom_threshold;
extern bool s_bcls_on;          // glow sources are marked into stencil bit 1
extern uint64_t s_pfx_bloom_runs, s_pfx_aa_runs, s_pfx_reused, s_pfx_programs_built;

int pfx_stage_load(int stage);
bool pfx_stage_wanted(int stage, int real_frame);
bool pfx_any_wanted(); // some stage would run on a real frame
void pfx_stage_gl_release(PfxStage &st); // deletes its GL objects (with a context) and zeroes them
void pfx_release_all_gl();                // every stage's objects, at context teardown

} // namespace glr
