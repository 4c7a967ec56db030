// The floors check (tools/layers/check_layers.py) over small trees the tests write: includes of a
// higher floor named with file and line, uses of a higher floor's symbols found in the objects
// whatever the source declares, and the rules of its exception list.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/child_process.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int code = -1;
    std::string out;
};

Result run(const std::vector<std::string> &argv)
{
    PsxChildSpec spec;
    spec.argv = argv;
    spec.env = psx_child_environment({});
    PsxChild child;
    int error = 0;
    Result r;
    if (!psx_child_start(spec, &child, &error)) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": errno " << error;
        return r;
    }
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const long n = psx_child_read(child, buf, sizeof buf, 100);
        if (n == 0) break;
        if (n > 0) r.out.append(buf, size_t(n));
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << argv[0] << " did not end";
            psx_child_kill_tree(child);
            break;
        }
    }
    psx_child_close_output(child);
    psx_child_wait(child, &r.code, true);
    return r;
}

void write(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A fresh tree of the given files (path, text) in the working folder.
fs::path tree(const std::string &name, const std::vector<std::pair<std::string, std::string>> &files)
{
    const fs::path root = fs::current_path() / name;
    fs::remove_all(root);
    for (const auto &[path, text] : files) write(root / path, text);
    return root;
}

const std::string kScript = std::string(VANDORIEL_SOURCE_DIR) + "/tools/layers/check_layers.py";

// Runs the check over root with the given exception list (an empty text: an empty list).
Result check(const fs::path &root, const std::string &exceptions = "", const std::string &objects = "")
{
    write(root / "exceptions.txt", exceptions);
    std::vector<std::string> argv{"python3", kScript, "--source", root.string(), "--exceptions",
                                  (root / "exceptions.txt").string()};
    if (!objects.empty()) {
        argv.push_back("--objects");
        argv.push_back(objects);
    }
    return run(argv);
}

TEST(LayerIncludes, NamesEachIncludeOfAHigherFloorWithItsLine)
{
    struct Case {
        const char *path, *text;
        const char *reach; // the line the check prints, or null when it passes
    };
    const Case cases[] = {
        {"core/clock.cpp", "// clock\n#include \"core/clock.h\"\n#include \"devices/dma.h\"\n",
         "core/clock.cpp:3: includes \"devices/dma.h\" (devices/ is on floor 2, core/ on floor 1)"},
        {"translated/image.h", "#include <overlay/shard_abi.h>\n",
         "translated/image.h:1: includes \"overlay/shard_abi.h\" (overlay/ is on floor 3, translated/ on floor 1)"},
        {"framegen/pass.cpp", "\n  #  include \"app/frontend/frontend_api.h\"\n",
         "framegen/pass.cpp:2: includes \"app/frontend/frontend_api.h\" (app/ is on floor 4, framegen/ on floor 3)"},
        {"gpu/gpu.inc", "#include \"debug/event_ring.h\"\n",
         "gpu/gpu.inc:1: includes \"debug/event_ring.h\" (debug/ is on floor 3, gpu/ on floor 2)"},
        // Down a floor, along one floor, the system's own headers and the parts of a tree that are
        // no product folder: nothing to say.
        {"devices/dma.cpp", "#include \"core/memory.h\"\n#include \"cdrom/cdrom.h\"\n#include <stdio.h>\n", nullptr},
        {"overlay/loader.cpp", "#include \"debug/debug_server.h\"\n#include \"mods/mod_api.h\"\n", nullptr},
        {"app/frontend/window.cpp", "#include \"render_gl/gl_host.h\"\n#include \"core/cpu.h\"\n", nullptr},
        {"tests/core/clock_test.cpp", "#include \"app/startup/machine.h\"\n", nullptr},
        {"core/notes.txt", "#include \"debug/debug_server.h\"\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const Result r = check(tree("includes", {{c.path, c.text}}));
        if (c.reach) {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.out.find(std::string(c.reach) + "\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("1 reach(es) up a floor"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(r.out, "");
        }
    }
}

// Compiles each C source of the tree into root/obj/rt.dir/PATH.o as CMake lays objects out; the
// file naming them, one per line, as CMake names them (with a "./" after the target's folder).
std::string compile(const fs::path &root, const std::vector<std::string> &sources)
{
    std::string list;
    for (const std::string &src : sources) {
        const fs::path obj = root / "obj" / "rt.dir" / "." / (src + ".o");
        fs::create_directories(obj.parent_path());
        const Result r = run({"cc", "-g", "-O0", "-c", (root / src).string(), "-o", obj.string()});
        EXPECT_EQ(r.code, 0) << src << ": " << r.out;
        list += obj.string() + "\n";
    }
    write(root / "objects.txt", list);
    return (root / "objects.txt").string();
}

TEST(LayerSymbols, AUseOfAHigherFloorIsFoundWhateverTheSourceDeclares)
{
    // core/crash.c and gpu/frame.c declare the debug server's counter themselves instead of
    // including its header; core/crash.c also calls code of its own floor and the C library, and
    // devices/ calls core/.
    const fs::path root = tree("symbols", {
        {"core/crash.c", "#include <stdio.h>\nextern int debug_frames(void);\nint core_count(void);\n"
                         "int crash_report(void)\n{\n    printf(\"%d\", core_count());\n    return debug_frames();\n}\n"},
        {"core/count.c", "int core_count(void) { return 3; }\n"},
        {"devices/dma.c", "int core_count(void);\nint dma_run(void) { return core_count(); }\n"},
        {"debug/server.c", "int dma_run(void);\nint debug_frames(void) { return dma_run(); }\n"},
        {"gpu/frame.c", "extern int debug_frames(void);\nint gpu_frame(void)\n{\n    return debug_frames();\n}\n"},
    });
    const std::string objects =
        compile(root, {"core/crash.c", "core/count.c", "devices/dma.c", "debug/server.c", "gpu/frame.c"});
    const std::string core_use = "core/crash.c:7: uses debug_frames of debug/server.c (debug/ is on floor 3, core/ on floor 1)\n";
    const std::string gpu_use = "gpu/frame.c:4: uses debug_frames of debug/server.c (debug/ is on floor 3, gpu/ on floor 2)\n";
    const Result r = check(root, "", objects);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind(core_use + gpu_use, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("2 reach(es) up a floor"), std::string::npos) << r.out;

    // An exception lets the gpu/ use through (the core/ one still fails); an exception that no
    // longer reaches up is pointed out.
    const Result listed =
        check(root, "gpu/frame.c -> debug/server: the frame count\ncdrom/disc.c -> debug/server: reason\n", objects);
    EXPECT_EQ(listed.code, 1) << listed.out;
    EXPECT_EQ(listed.out.rfind("note: cdrom/disc.c -> debug/server no longer reaches up; remove it from exceptions.txt\n" +
                                   core_use,
                               0),
              0u)
        << listed.out;
    EXPECT_EQ(listed.out.find("gpu/frame.c"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("1 reach(es) up a floor"), std::string::npos) << listed.out;
}

TEST(LayerLists, ExceptionsAreFewEachWithItsReasonNeverFromTheLowestFloorNorIntoApp)
{
    const std::vector<std::pair<std::string, std::string>> files{
        {"gpu/renderer.cpp", "#include \"render_gl/gl_context.h\"\n"},
        {"core/crash.cpp", "#include \"debug/debug_server.h\"\n"},
    };
    const std::string gpu_reach = "gpu/renderer.cpp:1: includes";
    const std::string core_reach = "core/crash.cpp:1: includes";
    struct Case {
        const char *name;
        std::string exceptions;
        std::vector<std::string> printed, absent;
    };
    std::string six;
    for (int i = 0; i < 6; ++i) six += "gpu/renderer.cpp -> render_gl/m" + std::to_string(i) + ": reason\n";
    const Case cases[] = {
        {"none", "", {gpu_reach, core_reach}, {}},
        {"one exception", "# why\ngpu/renderer.cpp -> render_gl/gl_context: the facade's one backend\n", {core_reach},
         {gpu_reach}},
        {"no reason", "gpu/renderer.cpp -> render_gl/gl_context\n",
         {"exceptions.txt:1: an exception needs its reason after a colon", gpu_reach}, {}},
        {"from the lowest floor", "core/crash.cpp -> debug/debug_server: reason\n",
         {"exceptions.txt:1: no exception may start in floor 1 (core/ translated/)", core_reach}, {}},
        {"into app", "gpu/renderer.cpp -> app/frontend/window: reason\n",
         {"exceptions.txt:1: no exception may reach into app/"}, {}},
        {"six", six, {"exceptions.txt: 6 exceptions; at most 5 are allowed"}, {}},
        {"down a floor", "gpu/renderer.cpp -> core/cpu: reason\n",
         {"exceptions.txt:1: gpu/renderer.cpp -> core/cpu does not reach up; nothing to list"}, {}},
        {"not a product folder", "tests/x.cpp -> debug/debug_server: reason\n",
         {"exceptions.txt:1: tests/x.cpp -> debug/debug_server names a folder that is not a product folder"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = check(tree("lists", files), c.exceptions);
        EXPECT_EQ(r.code, c.printed.empty() ? 0 : 1) << r.out;
        for (const std::string &s : c.printed) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
        for (const std::string &s : c.absent) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    }
}

} // namespace
