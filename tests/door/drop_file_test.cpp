#include "door/drop_file.h"

#include <gtest/gtest.h>

#include <string>

#include "door/startup.h"
#include "support/door_state.h"
#include "support/temp_folder.h"

namespace {

// A DOOR32.SYS with the given comm type, handle, alias, minutes and node.
std::string drop_text(const std::string& type, const std::string& handle, const std::string& alias,
                      const std::string& minutes, const std::string& node,
                      const std::string& end = "\r\n") {
    const std::string lines[] = {type,  handle, "38400", "Some BBS", "1", "Real Name",
                                 alias, "100",  minutes, "1",        node};
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

class DropFileTest : public ::testing::Test {
   protected:
    void SetUp() override { reset_door_state(); }
    void TearDown() override { reset_door_state(); }
    TempFolder folder;
};

}  // namespace

TEST_F(DropFileTest, ReadsTheFiveLinesItUses) {
    folder.write("door32.sys", drop_text("2", "7", "  John Smith  ", "45", "3"));
    DropFileResult result = drop_file_load(folder.path().c_str());
    ASSERT_EQ(result.status, DropFileStatus::Ok);
    EXPECT_EQ(result.path, folder.path() + "/door32.sys");
    EXPECT_EQ(drop_file.caller_socket, 7);
    EXPECT_STREQ(drop_file.caller_alias, "John Smith");
    EXPECT_EQ(drop_file.minutes_left, 45);
    EXPECT_EQ(drop_file.node_number, 3);
}

TEST_F(DropFileTest, LfLineEndsReadTheSameAsCrLf) {
    folder.write("door32.sys", drop_text("2", "7", "Ann", "45", "3", "\n"));
    ASSERT_EQ(drop_file_load(folder.path().c_str()).status, DropFileStatus::Ok);
    EXPECT_STREQ(drop_file.caller_alias, "Ann");
    EXPECT_EQ(drop_file.node_number, 3);
}

TEST_F(DropFileTest, FindsTheFileFromEveryFormOfThePathWord) {
    folder.write("DOOR32.SYS", drop_text("2", "7", "Ann", "0", "1"));
    folder.write("other.Sys", drop_text("2", "8", "Bob", "0", "1"));
    struct Case {
        std::string word;
        std::string opened;
        long handle;
    } cases[] = {
        {folder.path(), folder.path() + "/DOOR32.SYS", 7},
        {folder.path() + "/", folder.path() + "/DOOR32.SYS", 7},
        {folder.file("other.Sys"), folder.file("other.Sys"), 8},
    };
    for (const Case& c : cases) {
        drop_file_reset();
        DropFileResult result = drop_file_load(c.word.c_str());
        EXPECT_EQ(result.status, DropFileStatus::Ok) << c.word;
        EXPECT_EQ(result.path, c.opened);
        EXPECT_EQ(drop_file.caller_socket, c.handle);
    }
}

TEST_F(DropFileTest, APathEndingInDotSyIsAFolder) {
    DropFileResult result = drop_file_load((folder.path() + "/node.sy").c_str());
    EXPECT_EQ(result.status, DropFileStatus::CantOpen);
    EXPECT_EQ(result.path, folder.path() + "/node.sy/DOOR32.SYS");
}

TEST_F(DropFileTest, AnEmptyPathWordLooksInTheCurrentFolder) {
    DropFileResult result = drop_file_load("");
    if (result.status == DropFileStatus::CantOpen) {
        EXPECT_STREQ(result.path, "DOOR32.SYS");
    }
}

TEST_F(DropFileTest, RefusesCallersThatAreNotOnTelnet) {
    struct Case {
        std::string text;
        int type;
        long handle;
    } cases[] = {
        {drop_text("0", "5", "Ann", "0", "2"), 0, 5},
        {drop_text("1", "5", "Ann", "0", "2"), 1, 5},
        {drop_text("2", "0", "Ann", "0", "2"), 2, 0},
        {drop_text("2", "-4", "Ann", "0", "2"), 2, -4},
        {drop_text("2", "4294967299", "Ann", "0", "2"), 2, 4294967299L},
        {"2\r\n", 2, -1},
        {"", -1, -1},
        {std::string("\x01\xff\x00\x02garbage", 11), 0, -1},
    };
    for (const Case& c : cases) {
        drop_file_reset();
        folder.write("door32.sys", c.text);
        DropFileResult result = drop_file_load(folder.path().c_str());
        EXPECT_EQ(result.status, DropFileStatus::NotTelnet);
        EXPECT_EQ(result.comm_type, c.type);
        EXPECT_EQ(result.handle, c.handle);
        EXPECT_EQ(drop_file.caller_socket, -1);
    }
}

TEST_F(DropFileTest, TheAliasIsCutAndAnEmptyLineKeepsTheDefault) {
    folder.write("door32.sys", drop_text("2", "7", "", "0", "1"));
    drop_file_load(folder.path().c_str());
    EXPECT_STREQ(drop_file.caller_alias, "caller");

    drop_file_reset();
    folder.write("door32.sys", drop_text("2", "7", std::string(100, 'a'), "0", "1"));
    drop_file_load(folder.path().c_str());
    EXPECT_EQ(std::string(drop_file.caller_alias), std::string(63, 'a'));
}

TEST_F(DropFileTest, TenLinesGiveNodeZeroAndStillPass) {
    std::string text = drop_text("2", "7", "Ann", "30", "9");
    text = text.substr(0, text.rfind("9\r\n"));
    folder.write("door32.sys", text);
    EXPECT_EQ(drop_file_load(folder.path().c_str()).status, DropFileStatus::Ok);
    EXPECT_EQ(drop_file.node_number, 0);
}

TEST_F(DropFileTest, ALineLongerThan255BytesShiftsTheLinesAfterIt) {
    // 300 bytes on line 3 become lines 3 and 4, so every later line moves down one.
    std::string text = "2\n7\n" + std::string(300, 'x') + "\n5\n6\nShifted\nAlias\n8\n9\n10\n11\n";
    folder.write("door32.sys", text);
    drop_file_load(folder.path().c_str());
    EXPECT_STREQ(drop_file.caller_alias, "Shifted");
    EXPECT_EQ(drop_file.minutes_left, 8);
    EXPECT_EQ(drop_file.node_number, 10);
}

TEST_F(DropFileTest, ALongPathWordIsCutBeforeTheFileNameGoesOnIt) {
    // 583 characters of the word are kept, so "/DOOR32.SYS" always fits behind them.
    const std::string word = "/" + std::string(700, 'n');
    DropFileResult result = drop_file_load(word.c_str());
    EXPECT_EQ(result.status, DropFileStatus::CantOpen);
    EXPECT_EQ(result.path, word.substr(0, 583) + "/DOOR32.SYS");
}
