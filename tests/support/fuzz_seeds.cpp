#include "support/fuzz_seeds.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_folder.h"

void run_fuzz_seeds(const char* target, FuzzEntry entry) {
    const std::string folder = std::string(TALIVER_SOURCE_DIR) + "/fuzz/corpus/" + target;
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* item = readdir(dir)) {
            if (item->d_name[0] != '.') names.push_back(item->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty()) << "no seeds in " << folder;
    for (const std::string& name : names) {
        const std::string seed = read_file(folder + "/" + name);
        // Printed first, so a seed that aborts the program is named in the output.
        fprintf(stderr, "seed %s/%s (%zu bytes)\n", target, name.c_str(), seed.size());
        entry(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
    }
}
