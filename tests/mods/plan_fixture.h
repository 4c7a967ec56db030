// Helpers of the plan tests: manifest tables written from a few arguments, and a mods root whose
// installed packages are resolved for the title SLUS-00001 on the all-zero disc hash.
#pragma once

#include "fixtures.h"

#include "mods/mod_plugin_registry.h"

#include <string>
#include <vector>

namespace plan_test {

using namespace mods_test;

inline std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

inline std::string feature(const std::string &id, bool on = true, const std::string &extra = "")
{
    return "[[feature]]\nid = " + quoted(id) + "\nname = " + quoted(id + " name") +
           "\ndefault_enabled = " + (on ? "true" : "false") + "\n" + extra;
}

inline std::string integer_option(const std::string &feature, const std::string &id, int64_t def, int64_t min = 0,
                                  int64_t max = 9)
{
    return "[[option]]\nfeature = " + quoted(feature) + "\nid = " + quoted(id) + "\nlabel = " + quoted(id + " label") +
           "\ntype = \"integer\"\nmin = " + std::to_string(min) + "\nmax = " + std::to_string(max) +
           "\ndefault = " + std::to_string(def) + "\n";
}

// A main_exe patch at a guest address with literal bytes, or with `writer` (a replace_from or
// fields line) in place of replace.
inline std::string patch(const std::string &feature, const std::string &address, const std::string &expected,
                         const std::string &replace, const std::string &extra = "")
{
    return "[[patch]]\nfeature = " + quoted(feature) + "\ntarget = \"main_exe\"\naddress = " + address +
           "\nexpected = " + quoted(expected) + "\n" + (replace.empty() ? "" : "replace = " + quoted(replace) + "\n") +
           extra;
}

inline std::string disc_patch(const std::string &feature, const std::string &target, uint64_t offset,
                              const std::string &expected, const std::string &replace)
{
    return "[[patch]]\nfeature = " + quoted(feature) + "\ntarget = " + quoted(target) +
           "\noffset = " + std::to_string(offset) + "\nexpected = " + quoted(expected) +
           "\nreplace = " + quoted(replace) + "\n";
}

inline std::string overlay(const std::string &feature, const std::string &file, const std::string &sha256,
                           uint64_t offset = 0, const std::string &target = "disc_user", const std::string &extra = "")
{
    return "[[overlay]]\nfeature = " + quoted(feature) + "\ntarget = " + quoted(target) +
           "\noffset = " + std::to_string(offset) + "\nfile = " + quoted(file) + "\nsha256 = " + quoted(sha256) +
           "\n" + extra;
}

inline std::string plugin(const std::string &feature, const std::string &id, const std::string &extra = "")
{
    return "[[plugin]]\nfeature = " + quoted(feature) + "\nid = " + quoted(id) + "\n" + extra;
}

inline std::string resource(const std::string &feature, const std::string &id, const std::string &extra = "")
{
    return "[[resource]]\nfeature = " + quoted(feature) + "\nid = " + quoted(id) + "\nlabel = " +
           quoted(id + " label") + "\n" + extra;
}

inline std::string dependency(const std::string &id, const std::string &range = "")
{
    return "[[dependency]]\nid = " + quoted(id) + "\n" + (range.empty() ? "" : "version = " + quoted(range) + "\n");
}

inline const std::string kTitle = "SLUS-00001";

class PlanTest : public ::testing::Test {
protected:
    // A root of the test's own, also when several tests share one process.
    fs::path root = fs::absolute(std::string("mods-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    VandorielV4::ModPackageManager m{root};

    fs::path dir(const std::string &id, const std::string &version = "1.0.0") const
    {
        return root / "installed" / id / version;
    }
    // A package version: the header, `top` keys, the target(s) and the tables.
    void add(const std::string &id, const std::string &tables, const std::string &version = "1.0.0",
             const std::string &top = "", const std::string &target = kTarget)
    {
        write_package(root, "installed", id, version, manifest(9, top, tables, target, id, version));
    }
    // A file inside a package version's folder (written before the manifest that names it is read).
    fs::path put(const std::string &id, const std::string &name, const std::string &text,
                 const std::string &version = "1.0.0")
    {
        return write_file(dir(id, version) / name, text);
    }
    void scan()
    {
        std::string error;
        ASSERT_TRUE(m.scan(&error)) << error;
        for (const std::string &w : m.warnings) ADD_FAILURE() << w;
    }
    VandorielV4::ModResolution resolve(const std::string &disc = kZeroSha, const std::string &game = kTitle,
                                       const std::string &exe = "") const
    {
        return m.resolve(game, exe, disc);
    }
};

} // namespace plan_test
