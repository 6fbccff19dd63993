// Every seed of the drop_file fuzz target, run through the target itself.
#include <gtest/gtest.h>

#include "support/fuzz_seeds.h"

#define FUZZ_ENTRY drop_file_fuzz_entry
#include "../../fuzz/drop_file_fuzz.cpp"

TEST(FuzzSeeds, DropFile) {
    run_fuzz_seeds("drop_file", drop_file_fuzz_entry);
}
