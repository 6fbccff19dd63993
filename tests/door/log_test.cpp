#include "door/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>

#include "door/drop_file.h"
#include "door/startup.h"
#include "support/temp_folder.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        startup_reset();
        drop_file_reset();
        startup_set_exe_folder((folder.path() + "/").c_str());
    }
    void TearDown() override { drop_file_reset(); }
    std::string log() const { return folder.read("taliver.log"); }
    TempFolder folder;
};

}  // namespace

TEST_F(LogTest, BeforeTheDropFileLinesCarryNodeZeroAndCaller) {
    log_line("can't open %s", "/x/door32.sys");
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 0 caller: can't open /x/door32\.sys\n)");
    EXPECT_TRUE(std::regex_match(log(), line)) << log();
}

TEST_F(LogTest, LinesCarryTheNodeAndAliasAndAreAppended) {
    DropFile values{5, "Ann Lee", 30, 7};
    drop_file_set(values);
    log_line("first");
    log_line("second %d", 2);
    std::string text = log();
    EXPECT_NE(text.find(" node 7 Ann Lee: first\n"), std::string::npos);
    EXPECT_NE(text.find(" node 7 Ann Lee: second 2\n"), std::string::npos);
    EXPECT_LT(text.find("first"), text.find("second"));
}

TEST_F(LogTest, PercentSignsInArgumentsAreWrittenUnchanged) {
    log_line("can't write %s", "/saves/100%25/x%s.his");
    EXPECT_NE(log().find(": can't write /saves/100%25/x%s.his\n"), std::string::npos);
}

TEST_F(LogTest, ControlBytesCannotForgeALineOfTheirOwn) {
    log_line("gmcp: %s", "hello\n2024-01-01 00:00:00 node 1 sysop: fake\r\x1b[2J");
    std::string text = log();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_NE(text.find("hello?2024-01-01 00:00:00 node 1 sysop: fake??[2J\n"), std::string::npos);
}

TEST_F(LogTest, AVeryLongMessageIsWrittenWhole) {
    std::string message(10000, 'm');
    log_line("%s", message.c_str());
    EXPECT_NE(log().find(message + "\n"), std::string::npos);
}

TEST_F(LogTest, AFolderThatCannotHoldTheLogLosesTheLineQuietly) {
    startup_set_exe_folder((folder.path() + "/missing/").c_str());
    log_line("lost");
    EXPECT_FALSE(folder.exists("missing/taliver.log"));
}

TEST_F(LogTest, ManyWritersAtOnceNeverTearALine) {
    const int writers = 8, lines = 200;
    for (int w = 0; w < writers; ++w) {
        if (fork() == 0) {
            std::string payload(300, static_cast<char>('a' + w));
            for (int i = 0; i < lines; ++i) log_line("w%d %s", w, payload.c_str());
            _exit(0);
        }
    }
    for (int w = 0; w < writers; ++w) wait(nullptr);
    std::istringstream in(log());
    std::string line;
    int count = 0;
    std::regex whole(R"(.* node 0 caller: w(\d) ([a-h])\2{299})");
    while (std::getline(in, line)) {
        ++count;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
    }
    EXPECT_EQ(count, writers * lines);
}
