// Reading and parsing configuration files (see toml_access.h).

#include "config/toml_access.h"

#include <cstdio>
#include <fmt/format.h>
#include <sstream>

namespace VandorielV4::toml_access {

bool read_file(const std::filesystem::path &path, std::string &out)
{
    out.clear();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

toml::value parse_text(const std::string &text, const std::string &name)
{
    std::istringstream stream(text);
    return toml::parse(stream, name);
}

toml::value parse_config_file(const std::filesystem::path &path)
{
    std::string text;
    if (!read_file(path, text)) fail(fmt::format("cannot read {}", path.string()));
    try {
        return parse_text(text, path.string());
    } catch (const toml::exception &e) {
        fail(fmt::format("TOML syntax error in {}: {}", path.string(), e.what()));
    }
}

} // namespace VandorielV4::toml_access
