// Runs a copy of the real door binary to its end, for tests of what it
// does before any caller I/O: the copy sits in a test folder so that its
// taliver.ini, taliver.log and saves folder are the test's own.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int exit_code;       // -1 when it did not exit normally
    std::string output;  // everything it wrote to standard output
};

// Copies build/taliver into folder (as folder/taliver) and returns its path.
std::string install_door_copy(const std::string& folder);

// Runs program with args, standard input from /dev/null, and waits for it.
RunResult run_binary(const std::string& program, const std::vector<std::string>& args);
