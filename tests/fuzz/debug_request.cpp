// Fuzz target: debug-server request lines, answered as the server answers them (liveness probe,
// token check, over-long refusal, command name and id, every command's argument reading and
// reply) on a machine brought up with an empty BIOS. Each input is tried as it comes (so without
// the token) and after the server's token. Lines that poke guest memory (write_ram) are left out:
// what a host write does to a device register is the devices' concern, not the server's. Nor are
// lines naming quit, which ends the process by design.
#include "core/cpu.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "fuzz_input.h"
#include "gpu/gpu.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

CPUState s_cpu;

int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Files the commands write (the diagnostics folder) go to the scratch folder.
    if (chdir(fuzz::scratch_dir().c_str()) != 0) return 0;
    const std::vector<uint8_t> bios(512 * 1024, 0);
    fuzz::write_input("bios.bin", bios.data(), bios.size());
    memory_init("bios.bin");
    gpu_init();
    dma_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_cpu_reset(&s_cpu);
    debug_server_set_cpu(&s_cpu);
    debug_server_init(free_port());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.substr(0, line.find('\0'));
    // As the server reads it: a line feed within the first 8,191 characters ends the line, else
    // the line is over-long.
    const size_t lf = line.find('\n');
    const bool too_long = (lf == std::string::npos ? line.size() : lf) >= DEBUG_SERVER_MAX_REQUEST;
    if (lf != std::string::npos) line.resize(lf);
    if (line.size() > DEBUG_SERVER_MAX_REQUEST) line.resize(DEBUG_SERVER_MAX_REQUEST);
    if (line.find("write_ram") != std::string::npos || line.find("quit") != std::string::npos) return 0;
    size_t length = 0;
    debug_server_answer_line(line.c_str(), too_long, &length);
    const std::string with_token = std::string(debug_server_token()) + " " + line;
    const char *reply = debug_server_answer_line(with_token.c_str(), too_long, &length);
    if (length > 0 && reply[length - 1] != '\n') __builtin_trap(); // every reply ends its last line
    return 0;
}
