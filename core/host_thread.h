// Threads of the runtime's own: background ones (capture writers, the compile job's watch and
// prepare threads, library pre-warming) with their name and their lower priority, and the few that
// must run promptly (the OpenGL renderer's present thread) with a raised one. The platform layer
// for them.
//
// Called by the thread itself, first thing.
#pragma once

enum class PsxThreadPriority {
    BelowNormal, // nice 5
    Low,         // nice 10
};

// Names the calling thread (at most 15 characters are kept) and lowers its priority.
void psx_thread_background(const char *name, PsxThreadPriority priority);

// Names the calling thread and raises its priority above normal (nice 5 below the process's).
// Linux grants that only with the right to raise priorities (CAP_SYS_NICE, or a nice limit that
// allows it); without it the thread keeps the normal priority and the answer is false.
bool psx_thread_prompt(const char *name);
