/*
 * Exercises the logger, which appends to taliver.log in the folder given to
 * startup_set_exe_folder. Every line is a 19-character time stamp, then " node N alias: ", then
 * the message and a newline. Node and alias come from the drop file state: node 0 and "caller"
 * until drop_file_set supplies them. Lines from a game and from the Debug trace go through their
 * own per-visit budgets, which log_budget_reset restarts.
 */
#include "door/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

#include "door/drop_file.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "support/door_state.h"
#include "support/temp_folder.h"

namespace {

// Whether text begins with a "YYYY-MM-DD HH:MM:SS" time stamp.
bool starts_with_time_stamp(const std::string& text) {
    // Each 'd' stands for one digit; every other character must match exactly; the shape is 19
    // characters, which is why the tests read messages from offset 19.
    const char* shape = "dddd-dd-dd dd:dd:dd";
    if (text.size() < strlen(shape)) return false;
    for (size_t i = 0; shape[i] != '\0'; ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

class LogTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_door_state();
        // The folder is given with a trailing slash, and the log's file name is joined straight
        // onto it.
        startup_set_exe_folder((folder.path() + "/").c_str());
    }
    void TearDown() override { reset_door_state(); }
    std::string log() const { return folder.read("taliver.log"); }
    TempFolder folder;
};

}  // namespace

TEST_F(LogTest, BeforeTheDropFileLinesCarryNodeZeroAndCaller) {
    log_line("can't open %s", "/x/door32.sys");
    std::string text = log();
    EXPECT_TRUE(starts_with_time_stamp(text)) << text;
    EXPECT_EQ(text.substr(19), " node 0 caller: can't open /x/door32.sys\n");
}

TEST_F(LogTest, LinesCarryTheNodeAndAliasAndAreAppended) {
    // The last value, 7, is the node that appears in the line prefix, and "Ann Lee" is the alias.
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
    // The text is an argument, not the format, so "%25" and "%s" must reach the file unchanged.
    log_line("can't write %s", "/saves/100%25/x%s.his");
    EXPECT_NE(log().find(": can't write /saves/100%25/x%s.his\n"), std::string::npos);
}

TEST_F(LogTest, ControlBytesCannotForgeALineOfTheirOwn) {
    // The newline, the carriage return and the escape byte each become '?', so the forged stamp
    // stays inside one line and only the closing newline is left.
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
    // The folder does not exist; log_line must return without creating it or the file.
    startup_set_exe_folder((folder.path() + "/missing/").c_str());
    log_line("lost");
    EXPECT_FALSE(folder.exists("missing/taliver.log"));
}

TEST_F(LogTest, ManyWritersAtOnceNeverTearALine) {
    const int writers = 8, lines = 200;
    for (int w = 0; w < writers; ++w) {
        // Each of 8 child processes appends 200 lines of 300 identical letters; _exit ends the
        // child without running the parent's exit handlers or test teardown.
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
    while (std::getline(in, line)) {
        ++count;
        ASSERT_TRUE(starts_with_time_stamp(line)) << line.substr(0, 80);
        std::string rest = line.substr(19);
        const std::string prefix = " node 0 caller: w";
        ASSERT_EQ(rest.compare(0, prefix.size(), prefix), 0) << rest.substr(0, 80);
        // One digit is enough, as there are fewer than ten writers.
        int writer = rest[prefix.size()] - '0';
        ASSERT_TRUE(writer >= 0 && writer < writers) << rest.substr(0, 80);
        EXPECT_EQ(rest.substr(prefix.size() + 1),
                  " " + std::string(300, static_cast<char>('a' + writer)));
    }
    // 8 × 200 = 1600 lines, so no line was lost or merged with another.
    EXPECT_EQ(count, writers * lines);
}

// The lines a game can cause are counted per visit: past the bound they are
// dropped, with one line saying so, while the door's own lines always go
// in; a new visit starts counting again. The Debug trace has a bound of its
// own, and nothing at all without Debug=1.
TEST_F(LogTest, LinesAGameCausesAreBoundedPerVisit) {
    // Pairs each bounded writer with its bound and the notice it writes once the bound is reached.
    const struct {
        const char* what;
        void (*write)(const char* format, ...);
        int bound;
        const char* notice;
    } kinds[] = {
        {"lines about the game", log_game_line, kGameLogLines,
         "log: 50 lines about the game this visit; the rest of them are dropped until it ends"},
        {"Debug trace", log_trace, kTraceLogLines,
         "log: 2000 Debug trace lines this visit; the rest of them are dropped until it ends"},
    };
    folder.write("taliver.ini", "Debug=1\n");
    load_server_list();
    // Debug=1 must be on, or log_trace would write nothing to count.
    ASSERT_TRUE(server_list.debug_log);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        folder.write("taliver.log", "");
        log_budget_reset();
        // Game lines and door lines alternate, so any door line dropped past the bound would show
        // in the count.
        for (int i = 0; i < kind.bound + 10; ++i) {
            kind.write("game %d", i);
            log_line("door %d", i);
        }
        const std::string text = log();
        EXPECT_NE(text.find(": game " + std::to_string(kind.bound - 1) + "\n"), std::string::npos);
        EXPECT_EQ(text.find(": game " + std::to_string(kind.bound) + "\n"), std::string::npos);
        EXPECT_NE(text.find(": door " + std::to_string(kind.bound + 9) + "\n"), std::string::npos);
        // For the game bound of 50: 50 game lines kept, 60 door lines and one notice make 111
        // lines.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * kind.bound + 10 + 1);
        // The notice comes after the last line kept.
        const size_t notice = text.find(kind.notice);
        ASSERT_NE(notice, std::string::npos) << text.substr(text.size() - 400);
        EXPECT_LT(text.rfind(": game "), notice);

        log_budget_reset();
        kind.write("next visit");
        EXPECT_NE(log().find(": next visit\n"), std::string::npos);
    }

    // With Debug=0 the trace writes nothing, yet game lines still go in.
    folder.write("taliver.ini", "Debug=0\n");
    load_server_list();
    folder.write("taliver.log", "");
    log_budget_reset();
    log_trace("negotiation");
    log_game_line("bad data");
    EXPECT_EQ(log().find("negotiation"), std::string::npos);
    EXPECT_NE(log().find(": bad data\n"), std::string::npos);
}
