// An executable folder for runs of the demo with the overlay pipeline: the built BIOS, a licence
// file, and the overlay toolchain folder (the built one, or one of links to the built job,
// recompiler and headers whose compiler.txt names another compiler). Start-up is pointed at it with
// host_paths_set_exe_dir_for_tests; its shard cache and capture store are made there.
#pragma once

#include <filesystem>
#include <string>

namespace vtest {

// Makes (or completes) `dir`; answers it as an absolute path. Nothing is ever written through the
// links into the build tree.
std::filesystem::path make_overlay_exe_dir(const std::filesystem::path &dir, const std::string &compiler = "");

// The title profile of such runs in the working directory: the demo with the overlay cache on and
// the widescreen tables of its installed profile (the sites of its code and of its scene overlay).
std::string write_overlay_demo_profile();

} // namespace vtest
