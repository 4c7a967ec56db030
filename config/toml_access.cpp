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
    // A configuration file far past this size is no configuration file.
    return host_read_file(path, 16u << 20, out, why);
}

toml::value parse_text(const std::string &text, const std::string &name)
{
    // The precheck comes before the parser, so text it refuses never reaches toml::parse. An empty
    // string means accepted; anything else is the refusal message and becomes the exception's
    // text.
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
    // With an error code, exists does not throw; a query that fails is reported as a missing file
    // too.
    if (!std::filesystem::exists(f.path, ec)) fail(not_found_prefix + where);
    f.project_root = find_project_root(f.path);
    std::string text, why;
    if (!read_file(f.path, text, &why)) fail(fmt::format("cannot read {}: {}", where, why));
    // The two handlers differ because a precheck message already names the file, while the
    // library's text gets the path put in front of it here.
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
