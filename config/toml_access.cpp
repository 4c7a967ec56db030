// Reading and parsing configuration files (see toml_access.h).

#include "config/toml_access.h"

#include "core/host_file.h"
#include "core/toml_precheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <sstream>
#include <system_error>

namespace VandorielV4::toml_access {

bool read_file(const std::filesystem::path &path, std::string &out, std::string *why)
{
    out.clear();
    if (!host_is_regular_file(path, why)) return false;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool ok = !std::ferror(f);
    if (!ok && why) *why = "read error";
    std::fclose(f);
    return ok;
}

toml::value parse_text(const std::string &text, const std::string &name)
{
    if (std::string refusal = toml_precheck(text, name); !refusal.empty()) throw precheck_error(refusal);
    std::istringstream stream(text);
    return toml::parse(stream, name);
}

ConfigFile open_config_file(const std::filesystem::path &path, const std::string &not_found_prefix)
{
    ConfigFile f;
    f.path = host_path_is_absolute(path) ? path : std::filesystem::absolute(path);
    const std::string where = f.path.string();
    std::error_code ec;
    if (!std::filesystem::exists(f.path, ec)) fail(not_found_prefix + where);
    f.project_root = find_project_root(f.path);
    std::string text, why;
    if (!read_file(f.path, text, &why)) fail(fmt::format("cannot read {}: {}", where, why));
    try {
        f.doc = parse_text(text, where);
    } catch (const toml::exception &e) {
        fail(fmt::format("TOML syntax error in {}: {}", where, e.what()));
    } catch (const precheck_error &e) {
        fail(fmt::format("TOML syntax error in {}", e.what()));
    }
    return f;
}

} // namespace VandorielV4::toml_access
