#include "input/history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/caller_folder.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "input/input_fixture.h"
#include "input/line_editor.h"
#include "platform/clock.h"
#include "support/fake_clock.h"
#include "support/temp_folder.h"

namespace {

using Lines = std::vector<std::string>;

// A caller folder, a log beside the "executable" and a server whose section
// name needs escaping for a file name.
class HistoryTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_door_state();
        startup_set_exe_folder((exe.path() + "/").c_str());
        set_caller_folder(caller.path().c_str());
        server = ServerEntry{};
        copy_section("a/b:c");
        set_current_server(&server);
    }
    void TearDown() override { reset_door_state(); }

    void copy_section(const char* section) {
        snprintf(server.section, sizeof server.section, "%s", section);
    }
    std::string history_file() const { return caller.file("a%2Fb%3Ac.his"); }
    std::string log() const { return exe.read("taliver.log"); }
    void add_all(const Lines& lines) {
        for (const std::string& line : lines) history_add(line.c_str());
    }

    TempFolder exe;
    TempFolder caller;
    ServerEntry server{};
};

struct AddCase {
    const char* name;
    Lines sent;
    Lines stored;
};

const AddCase kAddCases[] = {
    {"a repeat of the newest entry is dropped", {"look", "look", "look"}, {"look"}},
    {"only the newest entry is compared", {"A", "B", "A"}, {"A", "B", "A"}},
    {"empty lines are not stored", {"", "north", ""}, {"north"}},
    {"case makes a difference", {"look", "LOOK"}, {"look", "LOOK"}},
};

}  // namespace

TEST_F(HistoryTest, AddingKeepsEveryLineButEmptyOnesAndRepeats) {
    for (const AddCase& c : kAddCases) {
        SCOPED_TRACE(c.name);
        history_reset();
        add_all(c.sent);
        EXPECT_EQ(history_entries(), c.stored);
    }
}

TEST_F(HistoryTest, TheHundredAndFirstLineDropsTheOldest) {
    for (int i = 0; i <= 100; ++i) history_add(("line " + std::to_string(i)).c_str());
    ASSERT_EQ(command_history.count, 100);
    EXPECT_STREQ(command_history.entries[0], "line 1");
    EXPECT_STREQ(command_history.entries[99], "line 100");
}

TEST_F(HistoryTest, ALineAfterAFullLoadLeavesNinetyNineLoaded) {
    std::string file;
    for (int i = 0; i < 100; ++i) file += "line " + std::to_string(i) + "\n";
    write_file(history_file(), file);
    history_load();
    EXPECT_EQ(command_history.count, 100);
    EXPECT_EQ(command_history.loaded_count, 100);
    EXPECT_EQ(command_history.browse_index, 100);
    history_add("new");
    EXPECT_EQ(command_history.count, 100);
    EXPECT_EQ(command_history.loaded_count, 99);
    EXPECT_STREQ(command_history.entries[0], "line 1");
}

TEST_F(HistoryTest, UpAndDownBrowseAndBringBackTheTypedText) {
    add_all({"first", "second"});
    history_end_browsing();
    type("half typ");
    editor_key(KeyLeft);
    editor_key(KeyUp);
    EXPECT_EQ(input_text(), "second");
    EXPECT_EQ(line_editor.input_cursor, 6);
    editor_key(16);  // Ctrl-P
    EXPECT_EQ(input_text(), "first");
    editor_key(KeyUp);  // the oldest entry is showing already
    EXPECT_EQ(input_text(), "first");
    EXPECT_EQ(command_history.browse_index, 0);
    editor_key(KeyDown);
    EXPECT_EQ(input_text(), "second");
    editor_key(14);  // Ctrl-N
    EXPECT_EQ(input_text(), "half typ");
    EXPECT_EQ(line_editor.input_cursor, 8);
    EXPECT_EQ(command_history.browse_index, 2);
    editor_key(KeyDown);  // not browsing: nothing happens
    EXPECT_EQ(input_text(), "half typ");
}

TEST_F(HistoryTest, UpWithAnEmptyHistoryDoesNothing) {
    type("abc");
    editor_key(KeyLeft);
    editor_key(KeyUp);
    EXPECT_EQ(input_text(), "abc");
    EXPECT_EQ(line_editor.input_cursor, 2);
}

TEST_F(HistoryTest, UpAndDownDoNothingWhileASecretIsTyped) {
    struct Case {
        const char* name;
        bool echo;
        const char* game_text;
    } cases[] = {
        {"the game performs echo", true, "Welcome!\r\n"},
        {"a password prompt shows", false, "Password: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_door_state();
        add_all({"north", "south"});
        history_end_browsing();
        set_server_echo(c.echo);
        feed_chars(c.game_text);
        type("se");
        editor_key(KeyUp);
        EXPECT_EQ(input_text(), "se");
        EXPECT_EQ(command_history.browse_index, 2);
        // Browsing that began before the prompt cannot go on either.
        set_server_echo(false);
        scrollback_reset();  // the prompt is gone from the screen
        editor_key(KeyUp);
        EXPECT_EQ(input_text(), "south");
        set_server_echo(c.echo);
        feed_chars(c.game_text);
        editor_key(KeyDown);
        EXPECT_EQ(input_text(), "south");
        set_server_echo(false);
    }
}

TEST_F(HistoryTest, ForgettingDropsOnlyTheLinesOfTheLastFiveSeconds) {
    struct Case {
        uint32_t age_ms;
        bool kept;
    } cases[] = {{6000, true}, {5000, true}, {4999, false}, {3000, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age_ms);
        FakeClock clock(0xFFFFF000u);  // the tick wraps on the way
        history_reset();
        history_add("older");
        clock_advance(60000);
        history_add("kill rat");
        clock_advance(c.age_ms);
        forget_recent_history();
        EXPECT_EQ(history_entries(), c.kept ? Lines({"older", "kill rat"}) : Lines({"older"}));
        EXPECT_EQ(command_history.browse_index, command_history.count);
    }
}

TEST_F(HistoryTest, ForgettingNeverDropsLinesReadFromTheFile) {
    FakeClock clock(1000);
    write_file(history_file(), "north\nsouth\n");
    history_load();
    history_add("east");
    clock_advance(1000);
    forget_recent_history();
    EXPECT_EQ(history_entries(), Lines({"north", "south"}));
    EXPECT_EQ(command_history.loaded_count, 2);
}

TEST_F(HistoryTest, TheFileIsWrittenAndReadBackUnderTheEscapedSectionName) {
    add_all({"look", "say caf\x82", "north"});
    ASSERT_TRUE(history_save());
    EXPECT_EQ(read_file(history_file()), "look\nsay caf\x82\nnorth\n");
    history_reset();
    history_load();
    EXPECT_EQ(history_entries(), Lines({"look", "say caf\x82", "north"}));
    EXPECT_EQ(log(), "");
}

TEST_F(HistoryTest, EachServerHasItsOwnFile) {
    add_all({"look"});
    ASSERT_TRUE(history_save());
    copy_section("CON");
    history_load();
    EXPECT_EQ(history_entries(), Lines());
    add_all({"west"});
    ASSERT_TRUE(history_save());
    EXPECT_EQ(caller.read("%43ON.his"), "west\n");
    EXPECT_EQ(read_file(history_file()), "look\n");
}

TEST_F(HistoryTest, NoFileGivesAnEmptyHistory) {
    add_all({"from before"});
    history_load();
    EXPECT_EQ(command_history.count, 0);
    EXPECT_EQ(command_history.loaded_count, 0);
    EXPECT_EQ(command_history.browse_index, 0);
    EXPECT_EQ(log(), "");
}

TEST_F(HistoryTest, FilesWithEitherLineEndLoadTheSame) {
    struct Case {
        const char* name;
        std::string file;
        Lines loaded;
    } cases[] = {
        {"LF", "look\nsay hi\n", {"look", "say hi"}},
        {"CR LF", "look\r\nsay hi\r\n", {"look", "say hi"}},
        {"no line end at the end", "look\r\nsay hi", {"look", "say hi"}},
        {"blank lines and a repeat", "\nlook\n\r\nlook\nnorth\n\n", {"look", "north"}},
        {"a lone CR cuts its line", "look\rhidden\nnorth\n", {"look", "north"}},
        {"a lone CR just past a full piece cuts the rest",
         std::string(1003, 'x') + "\rhidden\nnorth\n",
         {std::string(1003, 'x'), "north"}},
        {"CR LF just past a full piece",
         std::string(1003, 'x') + "\r\nnorth\n",
         {std::string(1003, 'x'), "north"}},
        {"a zero byte ends its line", std::string("look\0hidden\nnorth\n", 18), {"look", "north"}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(history_file(), c.file);
        history_load();
        EXPECT_EQ(history_entries(), c.loaded);
        EXPECT_EQ(command_history.loaded_count, static_cast<int>(c.loaded.size()));
    }
}

TEST_F(HistoryTest, TenThousandLinesLeaveTheNewestHundred) {
    std::string file;
    for (int i = 0; i < 10000; ++i) file += "line " + std::to_string(i) + "\r\n";
    write_file(history_file(), file);
    history_load();
    ASSERT_EQ(command_history.count, 100);
    EXPECT_STREQ(command_history.entries[0], "line 9900");
    EXPECT_STREQ(command_history.entries[99], "line 9999");
    EXPECT_EQ(command_history.loaded_count, 100);
}

TEST_F(HistoryTest, ALongLineArrivesAsSeveralEntries) {
    std::string line;
    for (int i = 0; i < 5000; ++i) line += static_cast<char>('a' + i % 26);
    write_file(history_file(), "before\n" + line + "\nafter\n");
    history_load();
    Lines expected = {"before"};
    for (size_t at = 0; at < line.size(); at += 1003) expected.push_back(line.substr(at, 1003));
    expected.push_back("after");
    EXPECT_EQ(history_entries(), expected);
}

TEST_F(HistoryTest, BinaryAndHugeFilesLoadWithinTheLimits) {
    std::string binary;
    uint32_t seed = 12345;
    for (int i = 0; i < 3 * 1024 * 1024; ++i) {
        seed = seed * 1103515245u + 12345u;
        binary += static_cast<char>(seed >> 16);
    }
    std::string long_lines;
    for (int i = 0; i < 3000; ++i) long_lines += std::string(1000 + i % 7, 'a' + i % 26) + "\n";
    for (const std::string& file : {binary, long_lines}) {
        write_file(history_file(), file);
        history_load();
        EXPECT_GT(command_history.count, 0);
        EXPECT_LE(command_history.count, 100);
        EXPECT_EQ(command_history.loaded_count, command_history.count);
        for (int i = 0; i < command_history.count; ++i) {
            EXPECT_LE(strlen(command_history.entries[i]), 1003u);
            EXPECT_EQ(strcspn(command_history.entries[i], "\r\n"),
                      strlen(command_history.entries[i]));
        }
    }
}

TEST_F(HistoryTest, ARecalledLineHoldsOnlyWhatTheInputLineCanShow) {
    write_file(history_file(), "say \x1b[2J\x01 hi\xff\n" + std::string(1003, 'x') + "\n");
    history_load();
    editor_key(KeyUp);
    EXPECT_EQ(input_text(), std::string(1000, 'x'));
    editor_key(KeyUp);
    EXPECT_EQ(input_text(), "say ?[2J? hi?");
    EXPECT_EQ(line_editor.input_cursor, 13);
}

TEST_F(HistoryTest, AWriteIntoAMissingFolderIsLogged) {
    set_caller_folder((caller.path() + "/missing").c_str());
    add_all({"look"});
    EXPECT_FALSE(history_save());
    std::string expected = ": can't write " + caller.path() + "/missing/a%2Fb%3Ac.his\n";
    EXPECT_NE(log().find(expected), std::string::npos) << log();
    EXPECT_EQ(command_history.count, 1);
}

TEST_F(HistoryTest, AWriteThatRunsOutOfSpaceLeavesTheOldFileIntact) {
    const std::string old_file = "old one\nold two\n";
    write_file(history_file(), old_file);
    for (int i = 0; i < 50; ++i)
        history_add((std::string(40, 'a' + i % 26) + std::to_string(i)).c_str());
    // A file size limit fails the write half-way, as a full disk would.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = 1024;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool written = history_save();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(history_file()), old_file);
    EXPECT_NE(log().find(": can't write " + history_file() + "\n"), std::string::npos) << log();
    // No temporary file is left behind: the folder holds the old file only.
    std::string listing;
    FILE* ls = popen(("ls -A '" + caller.path() + "'").c_str(), "r");
    char buffer[256];
    while (fgets(buffer, sizeof buffer, ls) != nullptr) listing += buffer;
    pclose(ls);
    EXPECT_EQ(listing, "a%2Fb%3Ac.his\n");
}

TEST_F(HistoryTest, AReadOnlyFolderLeavesTheOldFileIntact) {
    const std::string old_file = "old one\nold two\n";
    write_file(history_file(), old_file);
    add_all({"look"});
    chmod(caller.path().c_str(), 0555);
    chmod(exe.path().c_str(), 0777);
    // Root writes into any folder: the save runs in a child without root.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        _exit(history_save() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save succeeded, 2: could not drop root";
    EXPECT_EQ(read_file(history_file()), old_file);
    EXPECT_NE(log().find(": can't write " + history_file() + "\n"), std::string::npos) << log();
}
