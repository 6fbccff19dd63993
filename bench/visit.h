// The door's process-wide state set up for one visit inside a benchmark:
// the same resets the play loop makes, a server that agrees to MCCP2 and
// GMCP, and a game that is already gone, so that every answer the telnet
// engine makes is dropped without a socket being touched.
#pragma once

#include <cstddef>
#include <string>

// Screen size and caller socket (-1: none) for every later visit.
void bench_visit_setup(int width, int height, int caller_fd);

// A fresh visit: scrollback, parser, telnet engine, MCCP2, vitals, line
// editor, history and render requests back to the start; game gone.
void bench_visit_reset();

// Hands text to feed_game_data in blocks of 8192 bytes, as the play loop
// reads the game socket.
void bench_feed_blocks(const std::string& bytes);
void bench_feed_blocks(const char* data, size_t length);

// The CPU time of the calling thread, in seconds: what a measured call
// costs whatever else the machine is doing.
double bench_thread_cpu_seconds();
