// The mod runtime's netplay side: the commit variants of a netplay launch (see
// mod_runtime_launch.h).
//
// Scaffold: the netplay commit variants commit nothing and succeed. Missing: the netplay commit
// variants with their own-view and input modes.

#include "mods/mod_runtime_internal.h"
#include "mods/mod_runtime_launch.h"

namespace fs = std::filesystem;

namespace VandorielV4 {

bool mod_runtime_commit_netplay(const fs::path &, std::string &) { return true; }
bool mod_runtime_commit_for_netplay(const fs::path &, std::string &) { return true; }
bool mod_runtime_commit_for_direct_netplay(const fs::path &, std::string &) { return true; }
bool mod_runtime_commit_netplay_view(const fs::path &, std::string &) { return true; }
bool mod_runtime_netplay_view_active() { return false; }
bool mod_runtime_netplay_input_active() { return false; }

} // namespace VandorielV4
