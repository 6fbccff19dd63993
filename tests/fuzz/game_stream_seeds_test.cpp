// Every seed of the game_stream fuzz target, run through the target itself.
#include <gtest/gtest.h>

#include "support/fuzz_seeds.h"

#define FUZZ_ENTRY game_stream_fuzz_entry
#include "../../fuzz/game_stream_fuzz.cpp"

TEST(FuzzSeeds, GameStream) {
    run_fuzz_seeds("game_stream", game_stream_fuzz_entry);
}
