// The door run as a BBS runs it, for the whole-door benchmarks: a copy of
// the real binary in a folder of its own with taliver.ini (one server,
// section "bench", on a loopback port) and DOOR32.SYS, started with the
// caller's socket inherited at descriptor 5.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

constexpr int kBenchCallerFd = 5;  // the descriptor named in DOOR32.SYS

// Prints what failed with errno's text and ends the program with code 2.
[[noreturn]] void bench_fail(const char* what);

// Writes text to the file at path, or ends the program.
void write_file(const std::string& path, const std::string& text);

// A listening socket on 127.0.0.1 at a free port, which *port gets.
int listen_loopback(int* port);

// A fresh folder holding a copy of the door whose only server is the game
// at 127.0.0.1:port, reached over TLS when tls is set.
std::string install_door(const std::string& binary, int port, bool tls = false);
void remove_folder(const std::string& dir);

// Starts the program words[0] with the caller on caller_socket (handed
// over at descriptor 5, standard input and output on /dev/null); gives its
// process id.
pid_t start_with_caller(const std::vector<std::string>& words, int caller_socket);

// Starts the door in dir for the caller on caller_socket (handed over at
// descriptor 5, standard input and output on /dev/null), playing the bench
// server; gives its process id.
pid_t start_door(const std::string& dir, int caller_socket);
