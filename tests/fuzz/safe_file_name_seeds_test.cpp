// Every seed of the safe_file_name fuzz target, run through the target itself.
#include <gtest/gtest.h>

#include "support/fuzz_seeds.h"

#define FUZZ_ENTRY safe_file_name_fuzz_entry
#include "../../fuzz/safe_file_name_fuzz.cpp"

TEST(FuzzSeeds, SafeFileName) {
    run_fuzz_seeds("safe_file_name", safe_file_name_fuzz_entry);
}
