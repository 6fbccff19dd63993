// Other programs that tests start and stop: a game server, the stand-in
// BBS. Every wait polls with a deadline; none sleeps a fixed time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts words[0] with words as its arguments, in folder, with standard
// input from /dev/null, standard output and error appended to log_path and
// no other descriptor of the test's. library_path, when given, becomes
// LD_LIBRARY_PATH. Gives the child's pid, or -1.
pid_t spawn_in_folder(const std::string& folder, const std::vector<std::string>& words,
                      const std::string& log_path, const char* library_path = nullptr);

// Waits for a child to end; gives its wait status, or -1 when it is still
// running at the deadline.
int wait_child(pid_t pid, int deadline_ms);

// Whether something accepts TCP connections on 127.0.0.1 at port.
bool port_accepts(int port);

// The pids of the running children of parent (from /proc).
std::vector<pid_t> children_of(pid_t parent);

// Whether pid is a zombie: ended, but not yet waited for by its parent.
bool is_zombie(pid_t pid);
