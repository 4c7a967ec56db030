// Native libraries (see dynlib.h): Linux, through dlopen of a memfd.
//
// The library's bytes are read into memory, hashed, checked against the trusted list and written
// to a memfd; dlopen then maps "/proc/self/fd/N", the memfd, so the loaded image is exactly the
// checked bytes whatever happens to the file afterwards. Each load is a fresh memfd, so two loads
// of one path are two images, as two loads of a file replaced in between would be. The dynamic
// loader knows a loaded library by the name it was opened under and answers an open of that name
// with it: the memfd stays open while its library is loaded, so that no other load gets its
// number, and its name, until the library is closed.
//
// So every loaded library holds a descriptor. Start-up raises the process's limit on them as far as
// the host lets it (core/host_descriptors.h); where even that is below what the libraries would
// take, a library whose memory file leaves fewer than kDescriptorReserve descriptors free is not
// loaded, so that the run can still write its memory cards and save states. A refusal for want of
// descriptors, for the reserve or because an open failed, answers EMFILE (or ENFILE) with the reason
// as its text; what runs in the library's place is the caller's to say, so nothing is printed here.
//
// The export walk reads the loaded object's dynamic section: its symbol table, string table and
// hash table (DT_HASH's chain count, or, for the GNU hash table gcc emits by default, the highest
// symbol index its buckets and chains reach) give every defined symbol in table order.

#include "core/dynlib.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/host_descriptors.h"
#include "core/host_file.h"
#include "core/trusted_libs.h"

struct PsxDynlib {
    void *handle;
    int fd; // the memfd the library was mapped from, open while it is loaded
};

namespace {

thread_local std::string t_loader_error;

// A library larger than this is not one of ours.
constexpr uint64_t kMaxLibraryBytes = uint64_t(256) << 20;

// The descriptors the libraries leave to the rest of the run: what it opens at one time besides
// them is a memory card or save state being written (its temporary file, its folder for the sync
// and for the listing of leftovers, the thumbnail), a screenshot, the debug server's sockets, a
// compile job's pipes and texture files being decoded, a few dozen at the very most.
constexpr uint64_t kDescriptorReserve = 64;

// A library not loaded for want of descriptors: err (EMFILE or ENFILE) with why as its text.
void refuse_for_descriptors(int err, const std::string &why, unsigned long *error)
{
    *error = unsigned(err);
    t_loader_error = why;
}

// The library's bytes, read without blocking on a FIFO or device in its place (see host_read_file).
bool read_whole(const char *path, std::vector<uint8_t> *out, unsigned long *error)
{
    using VandorielV4::HostReadFault;
    VandorielV4::HostReadFailure failure;
    if (VandorielV4::host_read_file(path, kMaxLibraryBytes, *out, failure)) return true;
    switch (failure.fault) {
    case HostReadFault::missing: *error = ENOENT; break;
    case HostReadFault::folder: *error = EISDIR; break;
    case HostReadFault::not_regular:
    case HostReadFault::too_large: *error = ENOEXEC; break;
    default:
        if (failure.error == EMFILE || failure.error == ENFILE) {
            refuse_for_descriptors(failure.error, failure.why, error);
            break;
        }
        *error = EIO;
        break;
    }
    return false;
}

bool write_all(int fd, const std::vector<uint8_t> &bytes)
{
    size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += size_t(n);
    }
    return true;
}

// A pointer of the dynamic section: glibc relocates most of them in place, but not all builds of
// every loader do, so an address below the load base is taken as unrelocated.
template <typename T> const T *dyn_ptr(const link_map *lm, ElfW(Addr) p)
{
    if (p < lm->l_addr) p += lm->l_addr;
    return reinterpret_cast<const T *>(p);
}

uint32_t gnu_hash_symbol_count(const uint32_t *h)
{
    const uint32_t nbuckets = h[0], symoffset = h[1], bloom_size = h[2];
    const uint32_t *buckets = h + 4 + bloom_size * (sizeof(ElfW(Addr)) / 4);
    const uint32_t *chain = buckets + nbuckets;
    uint32_t last = 0;
    for (uint32_t i = 0; i < nbuckets; i++)
        if (buckets[i] > last) last = buckets[i];
    if (last < symoffset) return symoffset;
    while (!(chain[last - symoffset] & 1u)) last++;
    return last + 1;
}

} // namespace

extern "C" PsxDynlib *psx_dynlib_open(const char *path, unsigned long *error)
{
    unsigned long dummy = 0;
    if (!error) error = &dummy;
    *error = 0;
    t_loader_error.clear();
    if (!path || !*path) {
        *error = ENOENT;
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (!read_whole(path, &bytes, error)) return nullptr;
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    if (!psx_trusted_digest_listed(digest)) {
        *error = EACCES;
        return nullptr;
    }
    const int fd = ::memfd_create("vandoriel-library", MFD_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EMFILE || err == ENFILE)
            refuse_for_descriptors(err, VandorielV4::host_error_text(err), error);
        else
            *error = unsigned(err);
        return nullptr;
    }
    if (VandorielV4::host_descriptors_left(fd) < kDescriptorReserve) {
        ::close(fd);
        refuse_for_descriptors(EMFILE,
                               "the process may have " + std::to_string(VandorielV4::host_descriptor_limit()) +
                                   " file descriptors open and keeps the last " + std::to_string(kDescriptorReserve) +
                                   " for memory cards and save states",
                               error);
        return nullptr;
    }
    if (!write_all(fd, bytes)) {
        *error = EIO;
        ::close(fd);
        return nullptr;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    void *handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        t_loader_error = why ? why : "";
        *error = ENOEXEC;
        ::close(fd);
        return nullptr;
    }
    return new PsxDynlib{handle, fd};
}

extern "C" void *psx_dynlib_symbol(PsxDynlib *lib, const char *name)
{
    if (!lib || !name) return nullptr;
    return ::dlsym(lib->handle, name);
}

extern "C" void psx_dynlib_close(PsxDynlib *lib)
{
    if (!lib) return;
    ::dlclose(lib->handle);
    ::close(lib->fd);
    delete lib;
}

extern "C" int psx_dynlib_exports(PsxDynlib *lib, PsxDynlibExportFn fn, void *user)
{
    if (!lib) return -1;
    link_map *lm = nullptr;
    if (::dlinfo(lib->handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_ld) return -1;
    const ElfW(Sym) *symtab = nullptr;
    const char *strtab = nullptr;
    const uint32_t *hash = nullptr, *gnu_hash = nullptr;
    for (const ElfW(Dyn) *d = lm->l_ld; d->d_tag != DT_NULL; d++) {
        switch (d->d_tag) {
        case DT_SYMTAB: symtab = dyn_ptr<ElfW(Sym)>(lm, d->d_un.d_ptr); break;
        case DT_STRTAB: strtab = dyn_ptr<char>(lm, d->d_un.d_ptr); break;
        case DT_HASH: hash = dyn_ptr<uint32_t>(lm, d->d_un.d_ptr); break;
        case DT_GNU_HASH: gnu_hash = dyn_ptr<uint32_t>(lm, d->d_un.d_ptr); break;
        default: break;
        }
    }
    if (!symtab || !strtab || (!hash && !gnu_hash)) return -1;
    const uint32_t count = hash ? hash[1] : gnu_hash_symbol_count(gnu_hash);
    int reported = 0;
    for (uint32_t i = 0; i < count; i++) {
        const ElfW(Sym) &s = symtab[i];
        const unsigned bind = ELF64_ST_BIND(s.st_info);
        if (s.st_shndx == SHN_UNDEF || s.st_name == 0 || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
        if (fn) fn(user, strtab + s.st_name, reinterpret_cast<void *>(lm->l_addr + s.st_value));
        reported++;
    }
    return reported;
}

extern "C" const char *psx_dynlib_last_loader_error(void) { return t_loader_error.c_str(); }
