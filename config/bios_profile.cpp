// BIOS profile reader (see bios_profile.h).

#include "config/bios_profile.h"

#include "config/bios_rom.h"
#include "core/host_file.h"
#include "config/config_helpers.h"
#include "config/toml_access.h"

#include <fmt/format.h>
#include <stdexcept>
#include <system_error>

namespace VandorielV4 {
namespace fs = std::filesystem;
using toml_access::fail;
using toml_access::lookup;
using toml_access::opt;
using toml_access::opt_hex;
using toml_access::req_hex;

// Builds one BiosProfile by walking the TOML document from top to bottom: the program block, the
// required recompiler fields, then the optional recompiler tables. The first problem ends the load
// by exception, so a caller gets a complete record or none. Required keys go through req and
// req_hex, while opt and opt_hex leave the record's default standing when a key is absent. The
// project root is taken first because the image, seeds and output paths are resolved with it.
BiosProfile load_bios_config(const fs::path &path)
{
    BiosProfile p;
    const toml_access::ConfigFile file = toml_access::open_config_file(path, "config file not found: ");
    p.config_path = file.path;
    p.project_root = file.project_root;
    const std::string where = p.config_path.string();
    const fs::path &root = p.project_root;
    const toml::value &doc = file.doc;
    // Tested before the other blocks, so a preferences file passed by mistake is refused with this
    // explanation rather than with a complaint about a missing block.
    if (lookup(doc, "runtime"))
        fail(fmt::format("{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. "
                         "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
                         "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
                         "deliver_event_ret enables the kernel-call HLE tier.)",
                         where));
    // [program] wins when both blocks exist. The pointer is dereferenced below, which relies on
    // fail throwing instead of returning.
    const toml::value *program = lookup(doc, "program");
    if (!program) program = lookup(doc, "game");
    if (!program) fail(fmt::format("{}: missing [program] (or [game]) block", where));

    p.name = toml_access::req<std::string>(*program, "name");
    opt(*program, "id", p.id);
    std::string image_as_written;
    // The && stops at the first key found, so 'exe' is read only when 'rom' is absent.
    if (!opt(*program, "rom", image_as_written) && !opt(*program, "exe", image_as_written))
        fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", where));
    p.image_path = resolve_bios_rom(host_resolve(root, image_as_written));
    p.load_address = req_hex(*program, "load_address", "program.load_address");
    // Set first so that a profile without 'entry_pc' starts at its load address; the optional read
    // then overwrites it.
    p.entry_pc = p.load_address;
    opt_hex(*program, "entry_pc", "program.entry_pc", p.entry_pc);
    p.text_size = req_hex(*program, "text_size", "program.text_size");
    if (const toml::value *image = lookup(*program, "image")) {
        opt(*image, "sha256", p.sha256);
        opt(*image, "redistributable", p.redistributable);
    }

    const toml::value *rec = lookup(doc, "recompiler");
    if (!rec) fail(fmt::format("{}: missing [recompiler] block", where));
    std::string s;
    if (!opt(*rec, "seeds", s)) fail(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    p.seeds = host_resolve(root, s);
    // s still holds the seeds path, so the default must be put in before the optional read;
    // otherwise a profile without 'out_dir' would generate into its seeds location.
    s = "generated";
    opt(*rec, "out_dir", s);
    p.out_dir = host_resolve(root, s);
    opt(*rec, "strict", p.strict);
    // Derived from the name written in the profile, not the resolved one, so the stem does not
    // depend on which dump was found: scph1001.bin gives scph1001 even if the image turns out to
    // be psx-scph1001.bin.
    if (!opt(*rec, "out_stem", p.out_stem))
        p.out_stem = derive_out_stem(fs::path(image_as_written).filename().string());

    if (const toml::value *vectors = lookup(*rec, "bios_vectors")) {
        for (const toml::value &e : vectors->as_array()) {
            BiosVectorTable v;
            v.ram_addr = req_hex(e, "ram_addr", "bios_vectors.ram_addr");
            v.index_reg = static_cast<int32_t>(toml_access::req<int64_t>(e, "index_reg"));
            v.table_rom_addr = req_hex(e, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = static_cast<int32_t>(toml_access::req<int64_t>(e, "table_count"));
            opt_hex(e, "table_ram_addr", "bios_vectors.table_ram_addr", v.table_ram_addr);
            p.bios_vectors.push_back(v);
        }
    }
    if (const toml::value *aliases = lookup(*rec, "bios_aliases")) {
        for (const toml::value &e : aliases->as_array())
            p.bios_aliases.push_back({req_hex(e, "ram_addr", "bios_aliases.ram_addr"),
                                      req_hex(e, "target_key", "bios_aliases.target_key")});
    }
    if (const toml::value *model = lookup(*rec, "address_model")) {
        uint32_t mask;
        // mask has no initial value, so it may be compared only after opt_hex reports the key
        // present. The value is not stored: the key can only confirm the one supported mask, which
        // keeps the low 29 bits (0xBFC00000 becomes 0x1FC00000).
        if (opt_hex(*model, "normalize_mask", "address_model.normalize_mask", mask) && mask != 0x1FFFFFFFu)
            fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", where));
        if (const toml::value *copies = lookup(*model, "copy")) {
            for (const toml::value &e : copies->as_array()) {
                BiosAddrCopy c;
                c.name = toml_access::req<std::string>(e, "name");
                c.rom_lo = req_hex(e, "rom_lo", "address_model.copy.rom_lo");
                c.rom_hi = req_hex(e, "rom_hi", "address_model.copy.rom_hi");
                c.ram_lo = req_hex(e, "ram_lo", "address_model.copy.ram_lo");
                c.runtime_base = req_hex(e, "runtime_base", "address_model.copy.runtime_base");
                const std::string key = toml_access::req<std::string>(e, "dispatch_key");
                // Refused here because the text is next reduced to a bool, where any other
                // spelling would silently count as "rom".
                if (key != "ram" && key != "rom")
                    fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                                     where, c.name, key));
                c.dispatch_key = key == "ram";
                opt(e, "kernel_bless", c.kernel_bless);
                p.address_model_copies.push_back(std::move(c));
            }
        }
    }
    if (const toml::value *slots = lookup(*rec, "install_slots")) {
        for (const toml::value &e : slots->as_array()) {
            BiosInstallSlot slot;
            slot.ram_addr = req_hex(e, "ram_addr", "install_slots.ram_addr");
            opt_hex(e, "len", "install_slots.len", slot.len);
            // An absent 'resume' acts as "jalr" and gives 0, just as an absent 'len' keeps 0x10.
            // The comparison below is case-sensitive.
            std::string resume = "jalr";
            opt(e, "resume", resume);
            if (resume == "jalr") slot.resume = 0;
            else if (resume == "fallthrough") slot.resume = 1;
            else if (resume == "none") slot.resume = 2;
            else
                fail(fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
                                 "got '{}'",
                                 where, slot.ram_addr, resume));
            p.install_slots.push_back(slot);
        }
    }
    if (const toml::value *exports = lookup(*rec, "runtime_exports")) {
        opt_hex(*exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", p.shell_entry_phys);
        opt_hex(*exports, "deliver_event_ret", "runtime_exports.deliver_event_ret", p.deliver_event_ret);
    }
    return p;
}

} // namespace VandorielV4
