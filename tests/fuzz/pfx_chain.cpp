// Fuzz target: post-effect chain files ("pfx 1"), loaded from a file with its shader references
// resolved inside the file's folder, and parsed from memory with the built-in-only loader.
#include "fuzz_input.h"
#include "render_gl/gl_pfx.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = fuzz::write_input("chain.pfx", data, size);
    char err[256];
    static glr::PostEffectChain chain;
    glr::pfx_chain_load_file(path.c_str(), &chain, err, sizeof err);
    const std::string text(reinterpret_cast<const char *>(data), size);
    glr::pfx_chain_parse(text.c_str(), "fuzz", glr::pfx_builtin_only, "", &chain, err, sizeof err);
    glr::pfx_chain_free(&chain);
    return 0;
}
