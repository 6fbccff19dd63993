// Every seed of the caller_stream fuzz target, run through the target itself.
#include <gtest/gtest.h>

#include "support/fuzz_seeds.h"

#define FUZZ_ENTRY caller_stream_fuzz_entry
#include "../../fuzz/caller_stream_fuzz.cpp"

TEST(FuzzSeeds, CallerStream) {
    run_fuzz_seeds("caller_stream", caller_stream_fuzz_entry);
}
