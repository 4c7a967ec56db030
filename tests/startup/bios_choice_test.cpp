// BIOS choice: matching a file to a registered backend, the accepted list, validation and its
// messages, and the name search.

#include "app/startup/bios_choice.h"
#include "app/startup/startup_settings.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks how a BIOS file is tied to a registered backend, using made-up ROM images in place of
// real ones. A test builds an image with rom_image, wraps it in a TestBackend, registers that and
// writes the same or other bytes to disk, then looks at the backend found, the active one and the
// exact text on stderr. The registry and the active backend are global and refer to backends by
// address, so a registered backend has to outlive the test body. The last test needs no backend
// and covers the search for a file by name.
std::vector<uint8_t> rom_image(uint8_t seed)
{
    std::vector<uint8_t> rom(524288);
    // The cast keeps the low 8 bits: with seed 1, byte 37 is 37 * 7 + 1 = 260, stored as 4. Images
    // of two different seeds differ at every offset.
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + seed);
    return rom;
}

uint32_t zlib_crc(const std::vector<uint8_t> &bytes)
{
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

void write_file(const fs::path &p, const std::vector<uint8_t> &bytes)
{
    // A bare name such as openbios.bin has no parent path, so there is no folder to create.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the caller reads it back. An empty vector leaves an empty file.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// A backend for an image of the test's own, registered like a compiled-in or loaded one.
struct TestBackend {
    BiosImage image{};
    BiosBackend backend{};
    TestBackend(const char *name, const std::vector<uint8_t> &rom, bool built_in)
    {
        image.rom_size = static_cast<uint32_t>(rom.size());
        image.rom_crc32 = zlib_crc(rom);
        // Only the pointer is kept, so the name must live as long as the backend; the tests pass
        // string literals.
        image.name = name;
        image.built_in = built_in;
        // Points into this same object. A copied or moved TestBackend would still point at the
        // image of the old one, so it must stay where it was built.
        backend.image = &image;
    }
};

class BiosChoiceTest : public testing::Test {
protected:
    void SetUp() override { g_headless = 1; } // reports go to stderr only
};

TEST_F(BiosChoiceTest, AFileMatchesTheBackendBuiltFromTheSameImage)
{
    const auto rom = rom_image(1);
    // Static because the registry still holds its address after the test body returns.
    static TestBackend builtin("OPENBIOS", rom, true);
    ASSERT_EQ(psx_bios_register(&builtin.backend), 1);
    write_file("openbios.bin", rom);
    uint32_t crc = 0;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file("openbios.bin", &crc, &size), &builtin.backend);
    EXPECT_EQ(size, 524288u);
    EXPECT_EQ(crc, zlib_crc(rom));

    auto changed = rom;
    // Flips one bit and leaves the length alone, so only the content can tell this file from the
    // registered image.
    changed[1000] ^= 0x40;
    write_file("changed.bin", changed);
    EXPECT_EQ(bios_backend_for_file("changed.bin", &crc, &size), nullptr);
    // The CRC is reported even when no backend matches, which lets a refusal name it.
    EXPECT_EQ(crc, zlib_crc(changed));

    crc = 123;
    size = 456;
    EXPECT_EQ(bios_backend_for_file("missing.bin", &crc, &size), nullptr);
    EXPECT_EQ(crc, 123u); // not determined: untouched
    EXPECT_EQ(size, 456u);
}

TEST_F(BiosChoiceTest, ValidationActivatesTheMatchingBackend)
{
    const auto rom = rom_image(2);
    static TestBackend builtin("OPENBIOS", rom, true);
    psx_bios_register(&builtin.backend);
    write_file("bios/openbios.bin", rom);
    EXPECT_TRUE(validate_bios_for_launch("bios/openbios.bin"));
    EXPECT_EQ(psx_bios_active, &builtin.backend);
    // Activation also fills the global image description, not just the active pointer.
    EXPECT_STREQ(psx_bios_image.name, "OPENBIOS");
    EXPECT_EQ(psx_bios_image.rom_crc32, zlib_crc(rom));
}

TEST_F(BiosChoiceTest, AnUnknownImageIsAMismatchNamingSizeCrcAndTheAcceptedList)
{
    const auto rom = rom_image(3);
    static TestBackend builtin("OPENBIOS", rom, true);
    psx_bios_register(&builtin.backend);
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");

    // Capture has to start before the call and ends when the text is fetched, so each validation
    // gets its own. Comparing the whole text also shows that nothing else was printed.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch("does-not-exist.bin"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vandoriel: BIOS does-not-exist.bin: no such file; choose a 524288-byte console BIOS dump\n"
              "BIOS Mismatch: That BIOS holds no image to use (does-not-exist.bin: no such file).\n\nThis build "
              "accepts: (this build ships its own BIOS)\n\nChoose a console BIOS dump.\n");
    // A refused file activates nothing, though a backend is registered.
    EXPECT_EQ(psx_bios_active, nullptr);

    const std::vector<uint8_t> small(1000, 0xAB);
    write_file("small.bin", small);
    char expected[64];
    std::snprintf(expected, sizeof expected, "(1000 bytes, CRC32 %08X)", zlib_crc(small));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch("small.bin"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(expected), std::string::npos);
}

// Each refused dump is named with its path and why, on a line of its own before the box's text,
// which names the file and why too when the file holds nothing to compare; the choice tells the
// kinds apart by the fault it answers. The line and the box end with what happens now: the built-in
// OpenBIOS runs in the dump's place, or, where it may not, which dump to choose.
TEST_F(BiosChoiceTest, ARefusedDumpIsNamedWithItsPathAndWhy)
{
    using VandorielV4::HostReadFault;
    const auto rom = rom_image(7);
    static TestBackend builtin("OPENBIOS", rom, true);
    psx_bios_register(&builtin.backend);
    write_file("short.bin", std::vector<uint8_t>(1000, 1));
    write_file("random.bin", rom_image(8)); // 512 KiB, but no known image
    fs::create_directories("folder.bin");
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test; the refusal has to come without one.
    ASSERT_EQ(mkfifo("fifo.bin", 0600), 0);
    // The first argument is the target, which is never created, so dangling.bin is a link that
    // leads nowhere.
    fs::create_symlink("gone.bin", "dangling.bin");
    write_file("empty.bin", {});
    // Eight hex digits and the terminator.
    char random_crc[9];
    std::snprintf(random_crc, sizeof random_crc, "%08X", zlib_crc(rom_image(8)));
    const struct {
        const char *file;
        std::string line; // up to the "; " before what happens now
        const char *choose;
        std::string box; // the box's text, cut before what happens now when it says that
        // The fault gives the broad kind and read the detail: a folder and a missing file are both
        // unreadable and differ in read only. An empty file can be read, so its read fault is
        // none.
        BiosFileFault fault;
        HostReadFault read;
    } cases[] = {
        {"short.bin", "holds 1000 bytes, and a console BIOS dump holds 524288", "choose another dump",
         "That BIOS (1000 bytes, CRC32 ", BiosFileFault::unknown_image, HostReadFault::none},
        {"random.bin", std::string("is not one of the console BIOS images this build can use (CRC32 ") + random_crc + ")",
         "choose a dump of a known console", "That BIOS (524288 bytes, CRC32 ", BiosFileFault::unknown_image,
         HostReadFault::none},
        {"folder.bin", "is a folder", "choose a 524288-byte console BIOS dump",
         "That BIOS holds no image to use (folder.bin: is a folder).\n\nThis build accepts: ", BiosFileFault::unreadable,
         HostReadFault::folder},
        {"fifo.bin", "is not a regular file (a FIFO, device or socket)", "choose a 524288-byte console BIOS dump",
         "That BIOS holds no image to use (fifo.bin: is not a regular file (a FIFO, device or socket)).\n\nThis build "
         "accepts: ",
         BiosFileFault::unreadable, HostReadFault::not_regular},
        {"dangling.bin", "is a link to gone.bin, which is not there", "choose a 524288-byte console BIOS dump",
         "That BIOS holds no image to use (dangling.bin: is a link to gone.bin, which is not there).\n\nThis build "
         "accepts: ",
         BiosFileFault::unreadable, HostReadFault::missing},
        {"missing.bin", "no such file", "choose a 524288-byte console BIOS dump",
         "That BIOS holds no image to use (missing.bin: no such file).\n\nThis build accepts: ",
         BiosFileFault::unreadable, HostReadFault::missing},
        {"empty.bin", "is empty", "choose a 524288-byte console BIOS dump",
         "That BIOS holds no image to use (empty.bin: is empty).\n\nThis build accepts: ", BiosFileFault::empty,
         HostReadFault::none},
    };
    for (const auto &c : cases) {
        // A fresh object for each file, so no fault is carried over from the case before.
        BiosFileFailure failure;
        EXPECT_EQ(bios_backend_for_file(c.file, nullptr, nullptr, &failure), nullptr) << c.file;
        EXPECT_EQ(failure.fault, c.fault) << c.file;
        EXPECT_EQ(failure.read, c.read) << c.file;
        // Only these files have a size and CRC for the box to name; the others have their reason
        // there instead.
        const bool holds_image = c.fault == BiosFileFault::unknown_image;
        for (const bool builtin_instead : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (builtin_instead ? ", the built-in BIOS instead" : ", no BIOS instead"));
            testing::internal::CaptureStderr();
            EXPECT_FALSE(validate_bios_for_launch(c.file, nullptr, builtin_instead));
            const std::string err = testing::internal::GetCapturedStderr();
            const std::string then = builtin_instead ? "the built-in OpenBIOS runs instead" : c.choose;
            // For short.bin with no BIOS instead this gives "vandoriel: BIOS short.bin: holds 1000
            // bytes, and a console BIOS dump holds 524288; choose another dump".
            const std::string line = "vandoriel: BIOS " + std::string(c.file) + ": " + c.line + "; " + then + "\n";
            EXPECT_EQ(err.rfind(line, 0), 0u) << err;
            // The newline in front ties the box to the start of a line; it may be the one that
            // ends the line checked above. The position is the starting point of the search below,
            // hence the ASSERT.
            const size_t box = err.find("\nBIOS Mismatch: " + c.box);
            ASSERT_NE(box, std::string::npos) << err;
            // A box that names a file holding nothing ends with what happens now, as the line does.
            if (!holds_image) {
                // The box has an earlier blank line, before "This build accepts", so the search
                // for the last part starts from that phrase. Comparing all the rest shows that
                // nothing follows it.
                EXPECT_EQ(err.substr(err.find("\n\n", err.find("This build accepts: ", box))),
                          builtin_instead ? "\n\nThe built-in OpenBIOS runs instead.\n" : "\n\nChoose a console BIOS dump.\n")
                    << err;
            }
            EXPECT_EQ(err.find("clear the BIOS setting"), std::string::npos) << err;
        }
    }
}

TEST_F(BiosChoiceTest, TheAcceptedListNamesLoadedModulesButNotTheBuiltInImage)
{
    const auto a = rom_image(4), b = rom_image(5);
    static TestBackend builtin("OPENBIOS", a, true);
    static TestBackend module("SCPH-1001 module", b, false);
    psx_bios_register(&builtin.backend);
    // The built-in image alone does not count as something to select; the loaded module registered
    // next does.
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    psx_bios_register(&module.backend);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    EXPECT_EQ(psx_bios_bundled(), &builtin.backend);
    // 524288 bytes / 1024 = 512 KB.
    EXPECT_EQ(bios_accepted_images(), "SCPH-1001 module (512 KB)");
}

TEST(BiosRegistry, RegistrationRules)
{
    const auto rom = rom_image(6);
    static std::vector<TestBackend> backends;
    // Room for all nine up front: a vector that grew would move its elements, leaving image
    // pointers and registered addresses stale.
    backends.reserve(9);
    // All nine share one name and one image, so only their addresses set them apart.
    for (int i = 0; i < 9; ++i) backends.emplace_back("B", rom, false);
    // There may already be one entry, so the counts below are relative to this.
    const uint32_t before = psx_bios_registry_seeded_count();
    ASSERT_LE(before, 1u);
    EXPECT_EQ(psx_bios_register(&backends[0].backend), 1);
    EXPECT_EQ(psx_bios_register(&backends[0].backend), 1); // again: one entry
    EXPECT_EQ(psx_bios_registry_count, before + 1);
    // One backend is in already, so the loop adds PSX_BIOS_REGISTRY_MAX - 1 - before more and
    // stops when the registry is full.
    for (uint32_t i = 1; psx_bios_registry_count < PSX_BIOS_REGISTRY_MAX; ++i)
        EXPECT_EQ(psx_bios_register(&backends[i].backend), 1);
    EXPECT_EQ(psx_bios_register(&backends[8].backend), 0);
    // A full registry still answers 1 for a backend it already holds, as no new entry is needed.
    EXPECT_EQ(psx_bios_register(&backends[0].backend), 1);
    BiosBackend no_image{};
    EXPECT_EQ(psx_bios_register(&no_image), 0);
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    // Every backend added here is called "B"; the one registered first is found.
    EXPECT_EQ(psx_bios_find("B"), &backends[0].backend);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    // Names are compared with case.
    EXPECT_EQ(psx_bios_find("b"), nullptr);
}

TEST(BiosPath, ANameIsFoundAsGivenThenByItsToken)
{
    std::ofstream("here.bin") << "x";
    EXPECT_EQ(resolve_bios_path("here.bin", nullptr), fs::absolute("here.bin"));
    fs::create_directories("roms/bios");
    std::ofstream("roms/bios/psx-scph1001.rom") << "x";
    std::ofstream("roms/SCPH-1001.bin") << "x"; // token 1001: never found for SCPH1001
    // The file asked for does not exist. The one found lies a folder deeper, has another extension
    // and matches SCPH1001 only when case is ignored.
    EXPECT_EQ(resolve_bios_path("roms/SCPH1001.bin", nullptr), fs::absolute("roms/bios/psx-scph1001.rom"));
    EXPECT_EQ(resolve_bios_path("/no/such/place/x.bin", nullptr), "/no/such/place/x.bin");
    EXPECT_EQ(resolve_bios_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_bios_path(nullptr, nullptr), fs::path());
    // With no match the name comes back as given, not made absolute as a found file is.
    EXPECT_EQ(resolve_bios_path("nothing-like-this-7c1e.bin", nullptr), "nothing-like-this-7c1e.bin");
}

} // namespace
