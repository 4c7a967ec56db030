// The trusted-library list and the loading of native libraries through it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "core/digest.h"
#include "core/dynlib.h"
#include "core/trusted_libs.h"
#include "overlay/shard_abi.h"
#include "tests/overlay/shard_rig.h"
#include "tests/support/descriptors.h"

namespace {

using namespace srig;

std::string hex_digest(const fs::path &p)
{
    uint8_t d[32];
    EXPECT_EQ(psx_sha256_file(p.c_str(), d), 0);
    std::string s;
    char b[3];
    for (uint8_t x : d) {
        std::snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

TEST(TrustedLibraries, OnlyPublishedBytesLoad)
{
    const fs::path lib = fs::absolute("lib.so");
    fs::copy_file(fixture("good"), lib);
    unsigned long err = 0;
    EXPECT_EQ(psx_dynlib_open(lib.c_str(), &err), nullptr);
    EXPECT_EQ(err, unsigned(EACCES));
    EXPECT_EQ(psx_dynlib_open("missing.so", &err), nullptr);
    EXPECT_EQ(err, unsigned(ENOENT));

    ASSERT_EQ(psx_trusted_library_publish(lib.c_str()), 1);
    PsxDynlib *h = psx_dynlib_open(lib.c_str(), &err);
    ASSERT_NE(h, nullptr) << psx_dynlib_last_loader_error();
    auto abi = reinterpret_cast<OverlayAbiFn>(psx_dynlib_symbol(h, "overlay_abi"));
    ASSERT_NE(abi, nullptr);
    EXPECT_EQ(abi(), OVERLAY_SHARD_ABI);
    std::set<std::string> names;
    const int n = psx_dynlib_exports(
        h, [](void *user, const char *name, void *) { static_cast<std::set<std::string> *>(user)->insert(name); },
        &names);
    EXPECT_EQ(n, int(names.size()));
    for (const char *want : {"overlay_abi", "overlay_init", "overlay_flush_cycles", "func_80012340", "func_80012900"})
        EXPECT_EQ(names.count(want), 1u) << want;
    EXPECT_EQ(names.count("services"), 0u) << "a file-static object is no export";
    psx_dynlib_close(h);

    std::ofstream(lib, std::ios::binary | std::ios::app) << "x";
    EXPECT_EQ(psx_dynlib_open(lib.c_str(), &err), nullptr) << "changed bytes are other bytes";
    EXPECT_EQ(err, unsigned(EACCES));
}

// Libraries open side by side are each their own, also when the first was loaded before the second
// was read: the second answers its own ABI, and so it does again when opened after both closed.
TEST(TrustedLibraries, EachOpenLibraryIsItsOwn)
{
    const fs::path a = fs::absolute("a.so"), b = fs::absolute("b.so");
    fs::copy_file(fixture("good"), a);
    fs::copy_file(fixture("old_abi"), b);
    ASSERT_EQ(psx_trusted_library_publish(a.c_str()), 1);
    ASSERT_EQ(psx_trusted_library_publish(b.c_str()), 1);
    const auto abi_of = [](PsxDynlib *h) {
        auto abi = reinterpret_cast<OverlayAbiFn>(psx_dynlib_symbol(h, "overlay_abi"));
        return abi ? abi() : 0u;
    };
    PsxDynlib *first = psx_dynlib_open(a.c_str(), nullptr);
    ASSERT_NE(first, nullptr) << psx_dynlib_last_loader_error();
    PsxDynlib *second = psx_dynlib_open(b.c_str(), nullptr);
    ASSERT_NE(second, nullptr) << psx_dynlib_last_loader_error();
    EXPECT_EQ(abi_of(first), OVERLAY_SHARD_ABI);
    EXPECT_EQ(abi_of(second), 0x2001Du) << "the second library, not the first again";
    PsxDynlib *again = psx_dynlib_open(a.c_str(), nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(abi_of(again), OVERLAY_SHARD_ABI);
    psx_dynlib_close(again);
    psx_dynlib_close(second);
    psx_dynlib_close(first);
    second = psx_dynlib_open(b.c_str(), nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(abi_of(second), 0x2001Du);
    psx_dynlib_close(second);
}

// Each loaded library holds a descriptor, its memory file. With none left, a library is not loaded,
// and the reason says the process ran out of them; with a few left, fewer than the run keeps for its
// memory cards and save states, it is not loaded either, and the reason says that, while a file
// still opens. The library layer prints nothing of it (what runs instead is its caller's to say: a
// shard's code in the interpreter, the built-in BIOS for a BIOS module); with descriptors back the
// library loads.
TEST(TrustedLibraries, ALibraryIsNotLoadedWhereItWouldTakeTheLastDescriptors)
{
    const fs::path a = fs::absolute("a.so");
    fs::copy_file(fixture("good"), a);
    ASSERT_EQ(psx_trusted_library_publish(a.c_str()), 1);
    unsigned long none = 0, few = 0;
    std::string none_why, few_why;
    PsxDynlib *none_lib = nullptr, *few_lib = nullptr;
    bool a_file_opens = false;
    testing::internal::CaptureStderr();
    {
        vtest::DescriptorsTaken taken;
        none_lib = psx_dynlib_open(a.c_str(), &none);
        none_why = psx_dynlib_last_loader_error();
        taken.give_back(16);
        few_lib = psx_dynlib_open(a.c_str(), &few);
        few_why = psx_dynlib_last_loader_error();
        const int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
        a_file_opens = fd >= 0;
        if (fd >= 0) ::close(fd);
        psx_dynlib_close(few_lib);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(none_lib, nullptr);
    EXPECT_EQ(none, unsigned(EMFILE));
    EXPECT_EQ(none_why.rfind("the process ran out of file descriptors (it may have ", 0), 0u) << none_why;
    EXPECT_EQ(few_lib, nullptr) << "a library that would leave 15 descriptors";
    EXPECT_EQ(few, unsigned(EMFILE));
    EXPECT_NE(few_why.find(" file descriptors open and keeps the last 64 for memory cards and save states"),
              std::string::npos)
        << few_why;
    EXPECT_TRUE(a_file_opens);
    EXPECT_EQ(err, "");

    PsxDynlib *lib = psx_dynlib_open(a.c_str(), &none);
    ASSERT_NE(lib, nullptr) << none << " " << psx_dynlib_last_loader_error();
    psx_dynlib_close(lib);
}

TEST(TrustedLibraries, TheListFileKeepsPublicationsForLaterRuns)
{
    const fs::path a = fs::absolute("a.so"), b = fs::absolute("b.so");
    fs::copy_file(fixture("good"), a);
    fs::copy_file(fixture("paired"), b);
    // A list from an earlier run that trusted b.
    write_text("trusted.txt", "# earlier\n" + hex_digest(b) + "\nnot a digest\n");
    ASSERT_EQ(psx_trusted_libraries_use_file("trusted.txt"), 1);
    EXPECT_EQ(psx_trusted_library_count(), 1u);
    PsxDynlib *h = psx_dynlib_open(b.c_str(), nullptr);
    EXPECT_NE(h, nullptr);
    psx_dynlib_close(h);

    ASSERT_EQ(psx_trusted_library_publish(a.c_str()), 1);
    ASSERT_EQ(psx_trusted_library_publish(a.c_str()), 1);
    EXPECT_EQ(psx_trusted_library_count(), 2u);
    const std::string text = read_text("trusted.txt");
    EXPECT_NE(text.find(hex_digest(a) + "\n"), std::string::npos);
    EXPECT_NE(text.find(hex_digest(b) + "\n"), std::string::npos);
    EXPECT_EQ(text.find("not a digest"), std::string::npos);

    EXPECT_EQ(psx_trusted_library_publish("missing.so"), 0);
    EXPECT_EQ(psx_trusted_libraries_use_file(""), 0);
}

} // namespace
