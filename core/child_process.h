// Child processes the runtime's own jobs start (the overlay compile job, the BIOS module build):
// the platform layer for them.
//
// A child is started from an argument vector, never a shell string, with an environment list of its
// own (the runtime's environment is never changed for it), in a working directory of its choosing,
// with its standard output and standard error in one pipe the caller reads and its standard input
// on /dev/null. It leads a process group of its own, so that it and everything it starts can be
// ended as a whole. A command the player configures as one string is split into arguments by one
// rule (psx_command_split); nothing in it is expanded.
//
// Any thread; a PsxChild belongs to the thread that reads and waits for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct PsxChild {
    pid_t pid = -1; // also the process group of its tree
    int out_fd = -1; // read end of the output pipe (close-on-exec)
};

struct PsxChildSpec {
    std::vector<std::string> argv; // argv[0] is a path, or a name looked up on PATH
    std::vector<std::string> env;  // "NAME=value": the child's whole environment
    std::string cwd;               // empty: the runtime's own
    bool lower_priority = false;   // runs below normal priority (nice 10)
};

// Starts the child; false with *error (an errno value) when it could not be started.
bool psx_child_start(const PsxChildSpec &spec, PsxChild *child, int *error);

// Reads what the child wrote: the byte count, 0 at the end of its output, -1 when nothing came
// within timeout_ms (or the read was interrupted).
long psx_child_read(const PsxChild &child, char *buf, size_t cap, int timeout_ms);

// Ends the child and everything in its process group at once (SIGKILL); harmless once it ended.
void psx_child_kill_tree(const PsxChild &child);

// Reaps the child: *code is its exit status, 128 plus the signal number when a signal ended it, or
// -1 when it could not be read. Blocking, or not (then false while it still runs).
bool psx_child_wait(PsxChild &child, int *code, bool block);

// Closes the output pipe (the child itself is left alone).
void psx_child_close_output(PsxChild &child);

// The runtime's environment as a list, with each (name, value) of `set` put in place of the
// variable of that name or added.
std::vector<std::string> psx_child_environment(const std::vector<std::pair<std::string, std::string>> &set);

// Splits a configured command into arguments: blanks (space, tab) separate arguments, a double
// quote starts or ends a quoted part in which blanks are kept, and the quotes themselves are
// dropped ("" gives an empty argument). Nothing else is special: no escapes, variables, globs or
// redirections. *unbalanced is set when a quote is left open (the rest counts as quoted).
std::vector<std::string> psx_command_split(const std::string &command, bool *unbalanced = nullptr);

// Where argv[0] would be found: itself when it names a path (holds '/'), else the first executable
// file of that name in a directory of PATH; empty when none.
std::string psx_child_resolve_program(const std::string &name);
