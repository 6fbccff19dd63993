// Runs the seed corpus of a fuzz target (fuzz/corpus/<target>/) through the
// target's entry function inside the ordinary test program, so every seed,
// and every crash once found and kept as a seed, is checked on each test run
// without clang or libFuzzer. A broken invariant aborts the test program with
// the target's message; a failing seed is named before it runs.
#pragma once

#include <cstddef>
#include <cstdint>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

void run_fuzz_seeds(const char* target, FuzzEntry entry);
