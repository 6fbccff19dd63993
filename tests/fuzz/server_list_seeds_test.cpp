// Every seed of the server_list fuzz target, run through the target itself.
#include <gtest/gtest.h>

#include "support/fuzz_seeds.h"

#define FUZZ_ENTRY server_list_fuzz_entry
#include "../../fuzz/server_list_fuzz.cpp"

TEST(FuzzSeeds, ServerList) {
    run_fuzz_seeds("server_list", server_list_fuzz_entry);
}
