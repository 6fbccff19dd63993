// Every seed of the history_file fuzz target, run through the target itself.
#include <gtest/gtest.h>

#include "support/fuzz_seeds.h"

#define FUZZ_ENTRY history_file_fuzz_entry
#include "../../fuzz/history_file_fuzz.cpp"

TEST(FuzzSeeds, HistoryFile) {
    run_fuzz_seeds("history_file", history_file_fuzz_entry);
}
