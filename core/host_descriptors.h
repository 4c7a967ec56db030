// The host's limit on open file descriptors: raising it at start, the room left under it, and the
// words for an open that failed for the lack of one.
//
// Every loaded native library holds one descriptor while it is loaded (its memory file, see
// core/dynlib.h), and the shard loader keeps thousands of libraries, while a desktop session
// starts a process with a soft limit of 1,024 descriptors and a hard limit far above it. Start-up
// raises the soft limit to the hard one before any thread starts. The low soft limit is there for
// programs that pass descriptors to select(), whose sets end at 1,024; the runtime waits with
// poll() only.
//
// Where the hard limit itself is low, the library layer keeps a reserve of descriptors under it
// (host_descriptors_left), so that a memory card or a save state can still be written once the
// libraries have taken the rest.
//
// Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace VandorielV4 {

// Raises this process's soft limit on open descriptors to its hard limit (never lowers it).
// Answers the soft limit in force afterwards.
uint64_t host_raise_descriptor_limit();

// The soft limit on open descriptors now in force.
uint64_t host_descriptor_limit();

// How many descriptor numbers lie above fd, a descriptor just opened, below the soft limit: the
// descriptors still to be had, as descriptors are given out lowest number first. The count is
// exact while nothing above fd is open; descriptors opened above it before a lower one was closed
// (which fd then took) make it too high by their number, until the next opens have filled the
// gap.
uint64_t host_descriptors_left(int fd);

// The text for a failed open or creation with errno err: the system's own text, except that a
// lack of descriptors says so in words a player reads ("the process ran out of file descriptors
// (it may have 1024 open)", or the system's table for ENFILE).
std::string host_error_text(int err);

} // namespace VandorielV4
