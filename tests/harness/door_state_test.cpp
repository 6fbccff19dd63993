// The tests' one reset of the door's state must reach every record: a record
// added to the door with a reset function of its own and forgotten here would
// carry one test's leftovers into the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(DoorStateReset, NamesEveryResetFunctionTheDoorDeclares) {
    const std::filesystem::path source(TALIVER_SOURCE_DIR);
    const std::string reset_helper = read_text(source / "tests/support/door_state.cpp");
    ASSERT_FALSE(reset_helper.empty());

    const std::regex declaration(R"(\bvoid\s+([a-z_]+_reset)\s*\(\s*\)\s*;)");
    std::set<std::string> declared;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source / "src")) {
        if (entry.path().extension() != ".h") continue;
        const std::string header = read_text(entry.path());
        for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end;
             ++it) {
            declared.insert((*it)[1].str());
        }
    }
    ASSERT_FALSE(declared.empty());
    // A reset reached through another one is named in a comment beside it.
    for (const std::string& name : declared) {
        EXPECT_NE(reset_helper.find(name), std::string::npos)
            << name << " is not called (or named) by reset_door_state";
    }
}
