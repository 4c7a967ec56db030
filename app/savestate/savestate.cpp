// Save-state slots and requests (see savestate.h).
//
// Requests only mark a pending slot; savestate_poll, called by the interrupt check between guest
// blocks, performs them. A save needs a resume PC from which translated code can continue: the
// poll tries the candidates the interrupt check and the CPU offer, and defers the save (at most
// 2 s) while none is safe. A load takes a raw rollback copy of the machine first; when the image
// turns out unusable after it was (partly) applied, the copy is loaded back, so the running
// machine is never left half-restored.
//
// Files: <root>/<BIOS token>/state_<entry PC><disc token>_slotNN.pst with .thumb and .hdres
// beside it, each replaced as a whole through host_write_file_atomic.
//
// Main thread only; no locks.

#include "app/savestate/savestate.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "app/frontend/frontend_api.h"
#include "core/host_file.h"
#include "app/netplay/netplay.h"
#include "cdrom/cdrom.h"
#include "content/hd_textures.h"
#include "core/clock.h"
#include "core/host_hooks.h"
#include "core/scheduler.h"
#include "debug/frame_records.h"
#include "core/interrupts.h"
#include "gpu/gpu.h"
#include "mods/mod_runtime.h"

namespace {

// Keeps at most one pending save and one pending load as slot numbers, and savestate_poll carries
// them out. savestate_configure supplies the folder, BIOS checksum and entry PC used for slot
// paths and image calls, so it has to run before a request is accepted. perform_save writes the
// image first, then its thumbnail and texture record. perform_load takes a queued blob when there
// is one and the slot file otherwise, then hands control to the resume hook or the scheduler.
// Outcomes are left in take-once flags and a status generation counter, and are also passed to the
// frontend.
constexpr size_t kPathMax = 512;
// Counted from the first poll that found no safe PC, not from the request.
constexpr double kDeferLimitMs = 2000.0;
// Limits savestate_read_slot; queued blobs and .hdres records are limited by kMaxBlob instead.
constexpr size_t kMaxSlotFile = 16u * 1024u * 1024u;
constexpr size_t kMaxBlob = BOOT_STATE_MAX_IMAGE_BYTES;
// The MIPS general exception vector while the boot vectors are in the BIOS ROM; usable_resume_pc
// rejects it along with the two vectors in RAM.
constexpr uint32_t kExceptionVector = 0xBFC00180u;

bool s_configured = false;
char s_root[kPathMax] = {0};
char s_bios_token[32] = {0};
// Empty means the working directory, in which case slot_file leaves out the separator too.
char s_dir[kPathMax] = {0};
uint32_t s_bios_checksum = 0;
uint32_t s_entry_pc = 0;
// Zero turns off the OpenBIOS match in isolate_legacy_slots, so every legacy image then counts as
// a console BIOS one.
uint32_t s_openbios_wordsum = 0;
// Either empty or "_disc" plus the number; it becomes part of every path slot_file builds.
char s_disc_token[16] = {0};
int s_disc_scope = 0;
bool s_title_blocked = false;
// A slot number of 0 or more means pending and -1 means none. Save and load have separate
// variables, so both can wait at the same time.
int s_save_pending = -1;
int s_load_pending = -1;
// The slot whose deferral is being timed, or -1. A pending slot that differs from it restarts the
// two seconds.
int s_save_defer_slot = -1;
double s_save_defer_t0 = 0;
// An owned malloc'd copy. While it is set, the next load reads it and ignores the slot file.
uint8_t *s_load_blob = nullptr;
size_t s_load_blob_len = 0;
uint32_t s_last_save_pc = 0;
bool s_save_failed = false, s_load_failed = false, s_load_completed = false;
// Goes up once per finished operation, so a reader polling the status can tell a new result from
// an earlier one with the same outcome.
uint32_t s_status_generation = 0;
bool s_status_pending = false;
int s_status_last_ok = 0;
bool s_status_last_load = false;
int s_status_last_slot = -1;
// When set, it is called in place of the scheduler resume at the end of a successful load.
SavestateResumeHook s_resume_hook = nullptr;
SavestateClock s_clock = nullptr;

// The replaceable clock governs only the save deferral; perform_load takes its timings straight
// from boot_state_mono_ms.
double now_ms() { return s_clock ? s_clock() : boot_state_mono_ms(); }

enum { kOpSave = 0, kOpLoad = 1 };

// ---- Paths and files ------------------------------------------------------------------------------

bool valid_slot(int slot) { return slot >= 0 && slot < SAVESTATE_SLOT_COUNT; }

// Builds the path of one slot file, for example state_80010000_disc2_slot03.pst for entry PC
// 0x80010000, disc 2 and slot 3. It is the common gate for slot access: it fails before
// configuration, for a slot out of range and for a path that does not fit.
bool slot_file(int slot, const char *ext, char *buf, size_t size)
{
    if (!s_configured || !valid_slot(slot) || !buf || !size) return false;
    const int n = std::snprintf(buf, size, "%s%sstate_%08X%s_slot%02d.%s", s_dir, s_dir[0] ? "/" : "", s_entry_pc,
                                s_disc_token, slot, ext);
    // snprintf returns the length the full text needs, so n >= size means the path was cut; a cut
    // path could name a different file.
    return n > 0 && size_t(n) < size;
}

// Creates every missing level of path. '/' and '\' both separate levels; a separator right after
// a drive letter's colon is not a level of its own. Failures are ignored (the write that follows
// reports them).
void make_dirs(const char *path)
{
    std::string p;
    for (size_t i = 0; path[i]; ++i) {
        const char c = path[i] == '\\' ? '/' : path[i];
        // An empty p is the leading slash of an absolute path, so "/x/y" creates "/x" here and
        // "/x/y" after the loop. For "C:\x" the prefix "C:" is passed over and only "C:/x" is
        // created.
        if (c == '/' && !p.empty() && !(p.size() == 2 && p[1] == ':')) ::mkdir(p.c_str(), 0755);
        p += c;
    }
    if (!p.empty()) ::mkdir(p.c_str(), 0755);
}

bool write_whole(const char *path, const void *bytes, size_t length)
{
    return VandorielV4::host_write_file_atomic(path, std::string_view(static_cast<const char *>(bytes), length));
}

// Reads a whole file of min..max bytes into a malloc'd buffer.
bool read_whole(const char *path, size_t min, size_t max, uint8_t **out, size_t *out_len)
{
    *out = nullptr;
    *out_len = 0;
    std::vector<uint8_t> bytes;
    if (!VandorielV4::host_read_file(path, max, bytes) || bytes.size() < min) return false;
    // Callers release the buffer with std::free, hence malloc. At least one byte is requested, so
    // a null result can only mean failure and not an empty file.
    uint8_t *data = static_cast<uint8_t *>(std::malloc(bytes.size() ? bytes.size() : 1));
    if (!data) return false;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    *out = data;
    *out_len = bytes.size();
    return true;
}

// "state_" + 1..8 hex digits + "_slot" + two digits + ".pst": a slot file without a disc token.
bool legacy_slot_name(const char *name)
{
    // state_80010000_slot03.pst matches. state_80010000_disc2_slot03.pst does not, because
    // "_disc2" stands where "_slot" has to follow the hex digits.
    if (std::strncmp(name, "state_", 6) != 0) return false;
    const char *p = name + 6;
    int hex = 0;
    while (std::isxdigit(static_cast<unsigned char>(p[hex]))) ++hex;
    if (hex < 1 || hex > 8) return false;
    p += hex;
    if (std::strncmp(p, "_slot", 5) != 0) return false;
    p += 5;
    // The first digit is tested before the second is read, so a name that ends after "_slot" is
    // not read past its terminator. The exact comparison of the rest keeps .thumb and .hdres files
    // out.
    return std::isdigit(static_cast<unsigned char>(p[0])) && std::isdigit(static_cast<unsigned char>(p[1])) &&
           std::strcmp(p + 2, ".pst") == 0;
}

// Gathers the names before the caller moves anything, so the folder is not changed while readdir
// is still walking it. A folder that cannot be opened gives an empty list.
std::vector<std::string> legacy_slot_files(const char *dir)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir[0] ? dir : ".");
    if (!d) return names;
    while (dirent *e = ::readdir(d)) {
        if (!legacy_slot_name(e->d_name)) continue;
        const std::string full = std::string(dir[0] ? dir : ".") + "/" + e->d_name;
        struct stat st;
        // Only entries known to be directories are dropped; one whose stat fails stays in the list
        // and is left for the caller to deal with.
        if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

// Older builds kept every slot file in the root; they move once into the folder of the BIOS they
// were taken with (an image whose header carries the built-in OpenBIOS checksum is an OpenBIOS
// one, anything else a console BIOS one).
void isolate_legacy_slots()
{
    char marker[kPathMax + 32];
    std::snprintf(marker, sizeof marker, "%s/.pst_bios_isolated", s_root);
    struct stat st;
    // The marker file makes this a one-time step for each root; once it exists, the root is not
    // scanned again.
    if (::stat(marker, &st) == 0) return;
    make_dirs(s_root);
    int moved = 0, skipped = 0;
    for (const std::string &name : legacy_slot_files(s_root)) {
        const std::string from = std::string(s_root) + "/" + name;
        uint8_t head[12] = {0};
        bool openbios = false;
        if (FILE *f = VandorielV4::host_is_regular_file(from) ? std::fopen(from.c_str(), "rb") : nullptr) {
            // The image starts with magic, version and BIOS checksum, four bytes each. A file that
            // is too short or cannot be opened leaves openbios false and goes to the console BIOS
            // folder.
            if (std::fread(head, 1, sizeof head, f) == sizeof head) {
                uint32_t magic, version, bios;
                std::memcpy(&magic, head, 4);
                std::memcpy(&version, head + 4, 4);
                std::memcpy(&bios, head + 8, 4);
                openbios = magic == BOOT_STATE_MAGIC && version >= BOOT_STATE_VERSION_MIN &&
                           version <= BOOT_STATE_VERSION && s_openbios_wordsum != 0 && bios == s_openbios_wordsum;
            }
            std::fclose(f);
        }
        const std::string dir = std::string(s_root) + "/" + (openbios ? "openbios" : "scph1001");
        make_dirs(dir.c_str());
        const std::string to = dir + "/" + name;
        // rename would replace an existing target on POSIX systems, so a slot already present in
        // the BIOS folder wins and the legacy file stays where it is.
        if (::stat(to.c_str(), &st) == 0 || std::rename(from.c_str(), to.c_str()) != 0)
            ++skipped;
        else
            ++moved;
    }
    char text[96];
    const int n = std::snprintf(text, sizeof text, "vandoriel-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved,
                                skipped);
    // Written even when files were skipped, so later runs do not try those again. The text has 47
    // fixed characters and two ints of at most 11, which fits the 96 bytes, so n is its real
    // length.
    write_whole(marker, text, size_t(n));
    if (moved > 0 || skipped > 0)
        std::printf("vandoriel: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, s_root);
}

// ---- Requests -------------------------------------------------------------------------------------

void refuse(int op, int slot, const char *text)
{
    // A refusal goes to stderr and to the frontend but leaves the result flags and the status
    // generation alone, because no operation was started.
    std::fprintf(stderr, "savestate: %s\n", text);
    psx_frontend_on_savestate_refused(op, slot, text);
}

// The refusals every request shares (title and netplay profile); true when refused.
bool refused_for_title(int op, int slot)
{
    if (s_title_blocked) {
        refuse(op, slot, "Save states are unavailable in this game mode");
        return true;
    }
    if (!psx_mod_netplay_savestates_supported()) {
        refuse(op, slot, "Save states are unavailable in this netplay mode");
        return true;
    }
    return false;
}

// Guards only the plain request functions. The _protocol variants do not call it, so they remain
// usable during a netplay session. It prints to stderr without notifying the frontend.
bool netplay_refuses()
{
    if (!psx_netplay_active()) return false;
    std::fputs(psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                     : "savestate: netplay guest cannot save/load (host-only)\n",
               stderr);
    return true;
}

// Marks the slot and returns 1 without touching the machine. A second request of the same kind
// before the next poll replaces the first one's slot. An invalid slot returns 0 without any
// message.
int accept_request(int op, int slot)
{
    if (refused_for_title(op, slot)) return 0;
    if (!s_configured) {
        std::fputs("savestate: not configured\n", stderr);
        refuse(op, slot, "Save states are not available yet");
        return 0;
    }
    if (!valid_slot(slot)) return 0;
    // Only loads need the HLE scheduler, since perform_load normally resumes the guest through it;
    // saves are accepted in either mode.
    if (op == kOpLoad && !psx_hle_scheduler_enabled()) {
        std::fputs("savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                   "states.\n",
                   stderr);
        refuse(op, slot, "Cannot load: this run uses the legacy thread scheduler");
        return 0;
    }
    if (op == kOpSave) {
        // Old results are cleared so that the savestate_take_ functions report on this request
        // only. Resetting the deferral slot gives the new request its own full two seconds.
        s_save_failed = false;
        s_last_save_pc = 0;
        s_save_defer_slot = -1;
        s_save_pending = slot;
    } else {
        s_load_failed = false;
        s_load_completed = false;
        s_load_pending = slot;
    }
    s_status_pending = true;
    s_status_last_load = op == kOpLoad;
    s_status_last_slot = slot;
    return 1;
}

// Works with nothing queued as well, since free accepts null. Clearing the pointer is what sends
// the next load back to the slot file.
void drop_blob()
{
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// Closes a save or load with either outcome. Requests cancelled by savestate_set_title_blocked do
// not come through here, so they leave the generation unchanged.
void finish_status(bool ok)
{
    s_status_pending = false;
    s_status_last_ok = ok ? 1 : 0;
    ++s_status_generation;
}

// ---- The poll ---------------------------------------------------------------------------------------

// An address translated code can resume at: word-aligned, dispatchable, not an exception vector.
bool usable_resume_pc(uint32_t pc)
{
    // 0x80000000 and 0x80000080 are the R3000 exception vectors in RAM. Resuming at a vector would
    // run the handler without an exception having occurred.
    return pc != 0 && (pc & 3u) == 0 && pc != kExceptionVector && pc != 0x80000000u && pc != 0x80000080u &&
           psx_is_dispatchable(pc);
}

// Takes the first usable candidate in the order below, then asks whether a snapshot there is safe.
// If it is not, the remaining candidates are not tried; the request stays pending and a later poll
// starts over with fresh values.
void perform_save(CPUState *cpu, uint32_t hint)
{
    const int slot = s_save_pending;
    uint32_t candidates[7];
    int n = 0;
    // The snapshot PC counts only while a snapshot site is active. It then goes first and brings
    // the list to its full seven entries; otherwise there are six.
    if (psx_irq_resume_context_snapshot_site() != 0) candidates[n++] = psx_irq_resume_context_snapshot_pc();
    candidates[n++] = hint;
    candidates[n++] = cpu->pc;
    candidates[n++] = psx_compiled_irq_resume_pc();
    candidates[n++] = psx_last_irq_check_pc();
    candidates[n++] = psx_netplay_rb_sticky_bb_pc();
    candidates[n++] = cpu->gpr[31];
    uint32_t resume = 0;
    for (int i = 0; i < n && !resume; ++i)
        if (usable_resume_pc(candidates[i])) resume = candidates[i];

    // The test below masks both addresses with 0x1FFFFFFF to compare them without their segment
    // bits, so 0x80012340 and 0xA0012340 count as the same place.
    const bool safe = resume && psx_irq_resume_context_snapshot_safe_at(resume) != 0;
    // Without a hint the only trustworthy candidate is the CPU's own pc.
    if (resume && (hint != 0 || (resume & 0x1FFFFFFFu) == (cpu->pc & 0x1FFFFFFFu)) && safe) {
        // Cleared before the write, so a save that fails on disk is reported once and not repeated
        // at every poll.
        s_save_pending = -1;
        s_save_defer_slot = -1;
        if (hint == 0)
            std::fprintf(stderr, "savestate: slot %d resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X\n", slot,
                         resume);
        // The resume PC goes into a copy, so the image records it while the running CPU keeps its
        // own pc.
        CPUState copy = *cpu;
        copy.pc = resume;
        char path[kPathMax + 64];
        const bool have_path = slot_file(slot, "pst", path, sizeof path);
        if (have_path) make_dirs(s_dir);
        const bool ok = have_path && boot_state_save(&copy, s_bios_checksum, s_entry_pc, path) != 0;
        if (ok) {
            s_last_save_pc = resume;
            s_save_failed = false;
            // The thumbnail and texture record are extras: if either cannot be written, the save
            // still counts as successful.
            savestate_capture_thumb(slot);
            char hd[kPathMax + 64];
            if (slot_file(slot, "hdres", hd, sizeof hd)) {
                uint8_t *record = nullptr;
                size_t record_len = 0;
                if (gpu_hd_textures_residency_save(&record, &record_len) && record) {
                    write_whole(hd, record, record_len);
                    std::free(record);
                } else {
                    // With nothing to record, the file from an earlier save in this slot has to
                    // go; otherwise a later load would pair the new image with an old residency
                    // record.
                    std::remove(hd);
                }
            }
        } else {
            s_last_save_pc = 0;
            s_save_failed = true;
        }
        finish_status(ok);
        if (have_path)
            std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot,
                         resume, path);
        psx_frontend_on_savestate_notify(kOpSave, slot, ok ? 1 : 0);
        return;
    }

    const int32_t site = psx_irq_resume_context_snapshot_site();
    const double now = now_ms();
    char fields[256];
    std::snprintf(fields, sizeof fields,
                  "(hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)", hint,
                  cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(), psx_netplay_rb_sticky_bb_pc(),
                  cpu->gpr[31], safe ? 1 : 0, int(site));
    // The first unsafe poll for this slot only starts the timer and logs. Later polls stay silent
    // until the limit, so waiting does not flood the log.
    if (s_save_defer_slot != slot) {
        s_save_defer_slot = slot;
        s_save_defer_t0 = now;
        std::fprintf(stderr, "savestate: deferring slot %d \xE2\x80\x94 no safe resume PC %s\n", slot, fields);
        return;
    }
    // With the first unsafe poll at 1000 ms, one at 2999 ms still waits and one at 3000 ms gives
    // up.
    if (now - s_save_defer_t0 < kDeferLimitMs) return;
    s_save_pending = -1;
    s_save_defer_slot = -1;
    s_last_save_pc = 0;
    s_save_failed = true;
    finish_status(false);
    std::fprintf(stderr, "savestate: SAVE FAILED slot %d \xE2\x80\x94 no safe resume PC %s\n", slot, fields);
    psx_frontend_on_savestate_notify(kOpSave, slot, 0);
}

// Puts the machine back as the rollback copy has it (after a load that changed it and failed).
void restore_rollback(const uint8_t *copy, size_t len, CPUState *cpu)
{
    // The copy is null when the snapshot before the load could not be taken; all that can be done
    // then is to report it.
    if (!copy) {
        std::fputs("savestate: no rollback copy \xE2\x80\x94 the machine stays partly restored\n", stderr);
        return;
    }
    if (boot_state_load_buffer_status(copy, len, s_bios_checksum, s_entry_pc, cpu) != BOOT_STATE_LOAD_OK) {
        std::fputs("savestate: rollback copy did not load \xE2\x80\x94 the machine stays partly restored\n", stderr);
        return;
    }
    // The guest continues in the call chain it was in; the clock and delivery bookkeeping outside
    // the image were never touched, so nothing is resynchronised.
    g_psx_cpu_timing_restored = 0;
    std::fputs("savestate: machine restored from the rollback copy\n", stderr);
}

void perform_load(CPUState *cpu)
{
    const int slot = s_load_pending;
    // Cleared first, so a failed load is not tried again at the next poll.
    s_load_pending = -1;
    // Taken before the rollback copy is made, so the "boot" time in the log includes making that
    // copy.
    const double t0 = boot_state_mono_ms();
    uint8_t *rollback = nullptr;
    size_t rollback_len = 0;
    // A failed snapshot does not stop the load; it only means there is nothing to go back to if
    // the image fails after being applied.
    if (!boot_state_save_buffer_raw(cpu, s_bios_checksum, s_entry_pc, &rollback, &rollback_len)) rollback = nullptr;

    const bool blob = s_load_blob != nullptr;
    // Starting as rejected covers the case without a path: nothing was applied, so the failure
    // branch skips the rollback.
    int status = BOOT_STATE_LOAD_REJECTED;
    char path[kPathMax + 64] = {0};
    if (blob) {
        status = boot_state_load_buffer_status(s_load_blob, s_load_blob_len, s_bios_checksum, s_entry_pc, cpu);
        if (status != BOOT_STATE_LOAD_OK)
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", s_load_blob_len, s_entry_pc);
        // The blob is used up whether or not it loaded, so the next load does not pick it up
        // again.
        drop_blob();
    } else if (slot_file(slot, "pst", path, sizeof path)) {
        status = boot_state_load_status(path, s_bios_checksum, s_entry_pc, cpu);
        if (status != BOOT_STATE_LOAD_OK) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
    } else {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    }
    const char *suffix = blob ? " [blob]" : "";
    const double t_boot = boot_state_mono_ms();

    bool ok = status == BOOT_STATE_LOAD_OK;
    // The image was applied at this point, but translated code cannot continue at its pc. Since
    // status is still OK and not rejected, the failure branch below puts the rollback copy back.
    if (ok && !usable_resume_pc(cpu->pc)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d \xE2\x80\x94 resume pc=0x%08X (null/undispatchable)%s\n", slot,
                     cpu->pc, suffix);
        ok = false;
    }
    if (!ok) {
        // A rejected image changed nothing; anything that was applied goes back to the copy.
        if (status != BOOT_STATE_LOAD_REJECTED) restore_rollback(rollback, rollback_len, cpu);
        std::free(rollback);
        s_load_failed = true;
        psx_frontend_on_savestate_notify(kOpLoad, slot, 0);
        finish_status(false);
        return;
    }

    std::free(rollback);
    // Clock and interrupt bookkeeping lives outside the image and still belongs to the time before
    // the load, so it has to be matched to the restored state before the guest runs.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    s_load_completed = true;
    finish_status(true);
    psx_frontend_on_savestate_loaded();
    debug_server_note_savestate_loaded(); // an armed frame fingerprint starts over
    // A blob load carries slot 0 only as a marker, so reading a record for it would apply the
    // texture residency of an unrelated save.
    if (!blob) savestate_read_hd_residency(slot);
    const double t_end = boot_state_mono_ms();
    std::fprintf(stderr,
                 "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n", slot,
                 cpu->pc, t_boot - t0, t_end - t_boot, t_end - t0, suffix);
    psx_frontend_on_savestate_notify(kOpLoad, slot, 1);
    // Resuming comes last, after flags, status, log and notification are done, so none of them
    // depends on this call returning.
    if (s_resume_hook) {
        s_resume_hook(cpu->pc);
        return;
    }
    psx_scheduler_resume_at(cpu->pc);
}

} // namespace

void savestate_set_resume_hook(SavestateResumeHook hook) { s_resume_hook = hook; }
// Passing null brings back the default monotonic clock.
void savestate_set_clock(SavestateClock clock) { s_clock = clock; }

extern "C" {

// ---- Configuration ------------------------------------------------------------------------------------

void savestate_configure(const char *root, uint32_t bios_checksum, uint32_t entry_pc, const char *bios_token,
                         uint32_t openbios_wordsum)
{
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    // Set before the root is looked at, because an empty root is still a valid setup that uses the
    // working directory.
    s_configured = true;
    s_root[0] = s_dir[0] = s_bios_token[0] = '\0';
    if (!root || !*root) return; // slot files live in the working directory

    std::snprintf(s_root, sizeof s_root, "%s", root);
    // Trailing separators are trimmed so that later joins have just one; stopping at length 1
    // keeps a root of "/" intact.
    size_t len = std::strlen(s_root);
    while (len > 1 && (s_root[len - 1] == '/' || s_root[len - 1] == '\\')) s_root[--len] = '\0';
    // Without a BIOS token the slots sit directly in the root, and the legacy files there are not
    // moved.
    if (!bios_token || !*bios_token) {
        std::snprintf(s_dir, sizeof s_dir, "%s", s_root);
        make_dirs(s_dir);
        return;
    }
    std::snprintf(s_bios_token, sizeof s_bios_token, "%s", bios_token);
    s_openbios_wordsum = openbios_wordsum;

    // Reads s_root and s_openbios_wordsum, so both have to be set by now.
    isolate_legacy_slots();

    const std::string dir = std::string(s_root) + "/" + s_bios_token;
    // A joined path longer than 511 characters falls back to the root instead of being cut to some
    // other folder name.
    std::snprintf(s_dir, sizeof s_dir, "%s", dir.size() <= sizeof s_dir - 1 ? dir.c_str() : s_root);
    make_dirs(s_dir);

    // Only reports, and only when the disc scope was set before this call. The files are not
    // renamed.
    if (s_disc_token[0]) {
        const size_t older = legacy_slot_files(s_dir).size();
        if (older > 0)
            std::printf("vandoriel: %zu savestate(s) in %s predate per-disc naming and are not listed; nothing in them "
                        "says which disc they were taken on, so rename with the disc token to use one.\n",
                        older, s_dir);
    }
}

// Zero or a negative number removes the disc token. Paths are built when a request is performed,
// so a change between request and poll also changes which file that request uses.
void savestate_set_disc_scope(int disc)
{
    s_disc_scope = disc > 0 ? disc : 0;
    if (s_disc_scope)
        std::snprintf(s_disc_token, sizeof s_disc_token, "_disc%d", s_disc_scope);
    else
        s_disc_token[0] = '\0';
}

int savestate_disc_scope(void) { return s_disc_scope; }

// Blocking cancels whatever is waiting, including a queued blob. Unblocking only lifts the refusal
// and does not bring cancelled requests back.
int savestate_set_title_blocked(int blocked)
{
    s_title_blocked = blocked != 0;
    if (s_title_blocked) {
        // The failed flags let a caller waiting on the savestate_take_ functions learn that its
        // request ended; the frontend is not notified here.
        if (s_save_pending >= 0 || s_save_defer_slot >= 0) s_save_failed = true;
        if (s_load_pending >= 0) s_load_failed = true;
        s_save_pending = s_load_pending = s_save_defer_slot = -1;
        s_last_save_pc = 0;
        s_status_pending = false;
        drop_blob();
    }
    return s_title_blocked ? 1 : 0;
}

int savestate_title_blocked(void) { return s_title_blocked ? 1 : 0; }
// This and the two getters below return pointers to static buffers, whose text changes with the
// next savestate_configure.
const char *savestate_dir(void) { return s_dir; }
const char *savestate_root_dir(void) { return s_root; }
const char *savestate_bios_token(void) { return s_bios_token; }
uint32_t savestate_openbios_wordsum(void) { return s_openbios_wordsum; }

void savestate_get_integrity(uint32_t *bios_checksum, uint32_t *entry_pc)
{
    if (bios_checksum) *bios_checksum = s_bios_checksum;
    if (entry_pc) *entry_pc = s_entry_pc;
}

// Zero unless the most recently accepted save request has succeeded.
uint32_t savestate_last_save_pc(void) { return s_last_save_pc; }

// ---- Slots ---------------------------------------------------------------------------------------------

int savestate_slot_path(int slot, char *buffer, size_t size) { return slot_file(slot, "pst", buffer, size) ? 1 : 0; }

int savestate_slot_exists(int slot) { return savestate_slot_mtime(slot, nullptr); }

// Returns 1 only for a regular, non-empty file, so a directory or an empty file counts as a free
// slot. mtime may be null, which is how savestate_slot_exists calls it.
int savestate_slot_mtime(int slot, int64_t *mtime)
{
    char path[kPathMax + 64];
    struct stat st;
    if (!slot_file(slot, "pst", path, sizeof path) || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return 0;
    if (mtime) *mtime = int64_t(st.st_mtime);
    return 1;
}

int savestate_capture_thumb(int slot)
{
    char path[kPathMax + 64];
    if (!slot_file(slot, "thumb", path, sizeof path)) return 0;
    // The file is an array of 32-bit words in host byte order: magic, width, height, then the
    // pixels row by row. savestate_read_thumb depends on this layout.
    std::vector<uint32_t> file(3 + SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
    file[0] = SAVESTATE_THUMB_MAGIC;
    file[1] = SAVESTATE_THUMB_W;
    file[2] = SAVESTATE_THUMB_H;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A display that reports no size is sampled as 320x240.
    const int w = info.width ? info.width : 320;
    const int h = info.visible_height ? info.visible_height : 240;
    // Picks the nearest source pixel by integer scaling. The largest x is SAVESTATE_THUMB_W - 1,
    // so x * w / SAVESTATE_THUMB_W stays below w, and rows work the same way. Alpha is forced to
    // opaque, and a display that is off gives black.
    for (int y = 0; y < SAVESTATE_THUMB_H; ++y)
        for (int x = 0; x < SAVESTATE_THUMB_W; ++x)
            file[3 + size_t(y) * SAVESTATE_THUMB_W + size_t(x)] =
                info.display_off ? 0xFF000000u
                                 : (gpu_display_pixel_argb(&info, (x * w) / SAVESTATE_THUMB_W,
                                                           (h * y) / SAVESTATE_THUMB_H) |
                                    0xFF000000u);
    return write_whole(path, file.data(), file.size() * 4) ? 1 : 0;
}

// Does not scale: the requested size must equal the stored one. Pixels are read straight into the
// caller's buffer, so a truncated file can leave part of a picture there while 0 is returned.
int savestate_read_thumb(int slot, uint32_t *pixels, int width, int height)
{
    if (width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H || !pixels) return 0;
    char path[kPathMax + 64];
    if (!slot_file(slot, "thumb", path, sizeof path) || !VandorielV4::host_is_regular_file(path)) return 0;
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    uint32_t header[3];
    bool ok = std::fread(header, 4, 3, f) == 3 && header[0] == SAVESTATE_THUMB_MAGIC &&
              header[1] == SAVESTATE_THUMB_W && header[2] == SAVESTATE_THUMB_H;
    ok = ok && std::fread(pixels, 4, SAVESTATE_THUMB_W * SAVESTATE_THUMB_H, f) ==
                   size_t(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
    std::fclose(f);
    return ok ? 1 : 0;
}

// On success the caller owns *bytes and releases it with std::free; a failed read leaves it null
// with length 0. An empty file counts as a failure.
int savestate_read_slot(int slot, uint8_t **bytes, size_t *length)
{
    if (!bytes || !length) return 0;
    *bytes = nullptr;
    *length = 0;
    char path[kPathMax + 64];
    if (!slot_file(slot, "pst", path, sizeof path)) return 0;
    return read_whole(path, 1, kMaxSlotFile, bytes, length) ? 1 : 0;
}

int savestate_write_slot(int slot, const uint8_t *bytes, size_t length)
{
    char path[kPathMax + 64];
    if (!slot_file(slot, "pst", path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                     s_dir, s_configured ? 1 : 0);
        return 0;
    }
    make_dirs(s_dir);
    // A null pointer is accepted only with length 0. The write below then gets a non-null address
    // and stores an empty file.
    if (!bytes && length) return 0;
    if (!write_whole(path, bytes ? bytes : reinterpret_cast<const uint8_t *>(""), length)) {
        std::fprintf(stderr, "savestate: write_slot('%s') %zu bytes failed: %s\n", path, length, std::strerror(errno));
        return 0;
    }
    return 1;
}

int savestate_slot_compatible(int slot, char *reasons, size_t size)
{
    // Returns 0 so that a failing check can set the reason and return in one statement; reasons
    // may be null.
    auto say = [&](const char *text) {
        if (reasons && size) std::snprintf(reasons, size, "%s", text);
        return 0;
    };
    if (!s_configured) return say("not_configured");
    uint8_t *bytes = nullptr;
    size_t len = 0;
    // "missing" also stands for a slot out of range, an empty file and one above the 16 MiB limit.
    if (!savestate_read_slot(slot, &bytes, &len)) return say("missing");
    const int ok = boot_state_check_buffer(bytes, len, s_bios_checksum, s_entry_pc, reasons, size);
    std::free(bytes);
    return ok;
}

// ---- Requests ------------------------------------------------------------------------------------------

int savestate_request_save(int slot)
{
    if (netplay_refuses()) return 0;
    return accept_request(kOpSave, slot);
}

int savestate_request_load(int slot)
{
    if (netplay_refuses()) return 0;
    return accept_request(kOpLoad, slot);
}

// Skips only the netplay refusal; the title, configuration and slot checks in accept_request still
// apply.
int savestate_request_save_protocol(int slot) { return accept_request(kOpSave, slot); }

int savestate_request_load_protocol(int slot)
{
    // A blob still queued would otherwise take precedence over the slot file requested here.
    drop_blob();
    return accept_request(kOpLoad, slot);
}

int savestate_request_load_blob_protocol(const uint8_t *bytes, size_t length)
{
    // There is no slot behind a blob, so the refusal is reported with -1.
    if (refused_for_title(kOpLoad, -1)) return 0;
    if (!s_configured) {
        std::fputs("savestate: load_blob \xE2\x80\x94 not configured\n", stderr);
        return 0;
    }
    if (!bytes || length == 0 || length > kMaxBlob) return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fputs("savestate: load_blob requires the HLE scheduler\n", stderr);
        return 0;
    }
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(length));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", length);
        return 0;
    }
    // The load happens at a later poll, so the bytes are copied and the caller may release its own
    // buffer at once. An earlier blob is dropped only after the copy exists, so a failed malloc
    // leaves it queued.
    std::memcpy(copy, bytes, length);
    drop_blob();
    s_load_blob = copy;
    s_load_blob_len = length;
    s_load_failed = false;
    s_load_completed = false;
    // Any value of 0 or more marks a load as pending; perform_load looks at the blob first and
    // does not open slot 0.
    s_load_pending = 0;
    return 1;
}

int savestate_pending(void) { return (s_save_pending >= 0 || s_load_pending >= 0) ? 1 : 0; }

// Reading clears the flag, so one completed load is reported to one caller. The two functions
// below work the same way.
int savestate_take_load_completed(void)
{
    const int v = s_load_completed;
    s_load_completed = false;
    return v;
}

int savestate_take_load_failed(void)
{
    const int v = s_load_failed;
    s_load_failed = false;
    return v;
}

int savestate_take_save_failed(void)
{
    const int v = s_save_failed;
    s_save_failed = false;
    return v;
}

// Writes the members without surrounding braces, so the caller has to place them inside an object
// of its own.
int savestate_status_json(char *buffer, size_t size)
{
    if (!buffer || !size) return 0;
    const int n = std::snprintf(buffer, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                                s_status_generation, s_status_pending ? 1 : 0, s_status_last_ok,
                                s_status_last_load ? "load" : "save", s_status_last_slot);
    if (n < 0) return 0;
    // Returns the number of characters actually in the buffer: with size 16 and a longer text,
    // that is 15.
    return size_t(n) < size ? n : int(size - 1);
}

// ---- Performing -----------------------------------------------------------------------------------------

void savestate_poll(CPUState *cpu, uint32_t hint)
{
    // While a mod function entry is active nothing is performed, and the request stays pending for
    // a later poll.
    if (!cpu || !savestate_pending() || psx_mod_function_entry_active()) return;
    // The save goes first, so when both wait for the same slot, a save that completes here is what
    // the load then reads. A deferred save does not hold the load back.
    if (s_save_pending >= 0) perform_save(cpu, hint);
    if (s_load_pending >= 0) perform_load(cpu);
}

void savestate_read_hd_residency(int slot)
{
    char path[kPathMax + 64];
    if (!slot_file(slot, "hdres", path, sizeof path)) return;
    uint8_t *bytes = nullptr;
    size_t len = 0;
    // A missing or empty record ends quietly, because a save made without texture residency has no
    // such file.
    if (!read_whole(path, 1, kMaxBlob, &bytes, &len)) return;
    if (!gpu_hd_textures_residency_load(bytes, len))
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                     "resume on new uploads\n",
                     slot);
    std::free(bytes);
}

} // extern "C"

namespace {
// The interrupt check and the CD-ROM drive reach save states through the host hooks.
[[maybe_unused]] const bool s_host_hooks_filled = [] {
    // Runs during static initialisation; the bool exists only to give this code an initialiser to
    // run in. The core reaches both functions through this table and not by name.
    g_psx_host_hooks.savestate_poll = savestate_poll;
    g_psx_host_hooks.disc_scope = savestate_set_disc_scope;
    return true;
}();
} // namespace
