// Background threads of the runtime's own (capture writers, the compile job's watch and prepare
// threads, library pre-warming): their name and their lower priority. The platform layer for them.
//
// Called by the thread itself, first thing.
#pragma once

enum class PsxThreadPriority {
    BelowNormal, // nice 5
    Low,         // nice 10
};

// Names the calling thread (at most 15 characters are kept) and lowers its priority.
void psx_thread_background(const char *name, PsxThreadPriority priority);
