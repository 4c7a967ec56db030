// In-game text translation (scaffold; see text_xlate.h for what is missing).

#include "content/text_xlate.h"

#include <cstdlib>
#include <string>

namespace {
std::string s_root;
std::string s_language;

void choose_language(const char *language)
{
    const char *env = std::getenv("PSX_LANG");
    s_language = env && *env ? env : language ? language : "";
}
} // namespace

extern "C" void text_xlate_vram_upload(int, int, int, int) {}

extern "C" void text_xlate_on_dispatch(CPUState *, uint32_t) {}
extern "C" void text_xlate_init(const char *root, const char *language)
{
    s_root = root ? root : "";
    choose_language(language);
}

extern "C" void text_xlate_set_language(const char *language) { choose_language(language); }
extern "C" const char *text_xlate_language(void) { return s_language.c_str(); }
