#include "door/drop_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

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
    // The terminator follows every line, the last one too, so a test can cut the final line off by
    // its own "node\r\n" text.
    for (const std::string& line : lines) text += line + end;
    return text;
}

// Two open stream sockets whose descriptors the files name, and a pipe and
// a regular file that are open but are no socket.
class DropFileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_door_state();
        // sockets[0] is the caller that valid files name; sockets[1] exists only so one case can
        // tell which file was opened by the handle it read.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        folder.write("plain.txt", "x");
        file_fd = open(folder.file("plain.txt").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(file_fd, 0);
    }
    void TearDown() override {
        reset_door_state();
        // Descriptors SetUp never opened are still -1 here, and close(-1) only fails with EBADF,
        // so a half-finished SetUp is undone without harm.
        for (int fd : {sockets[0], sockets[1], pipe_ends[0], pipe_ends[1], file_fd}) close(fd);
    }
    std::string first() const { return std::to_string(sockets[0]); }
    std::string second() const { return std::to_string(sockets[1]); }

    TempFolder folder;
    int sockets[2] = {-1, -1};
    int pipe_ends[2] = {-1, -1};
    int file_fd = -1;
};

}  // namespace

// The file on disk is lower-case, and result.path reports that name; the padded alias comes back
// with its outer spaces trimmed.
TEST_F(DropFileTest, ReadsTheFiveLinesItUses) {
    folder.write("door32.sys", drop_text("2", first(), "  John Smith  ", "45", "3"));
    DropFileResult result = drop_file_load(folder.path().c_str());
    ASSERT_EQ(result.status, DropFileStatus::Ok);
    EXPECT_EQ(result.path, folder.path() + "/door32.sys");
    EXPECT_EQ(drop_file.caller_socket, sockets[0]);
    EXPECT_STREQ(drop_file.caller_alias, "John Smith");
    EXPECT_EQ(drop_file.minutes_left, 45);
    EXPECT_EQ(drop_file.node_number, 3);
}

TEST_F(DropFileTest, LfLineEndsReadTheSameAsCrLf) {
    folder.write("door32.sys", drop_text("2", first(), "Ann", "45", "3", "\n"));
    ASSERT_EQ(drop_file_load(folder.path().c_str()).status, DropFileStatus::Ok);
    EXPECT_STREQ(drop_file.caller_alias, "Ann");
    EXPECT_EQ(drop_file.node_number, 3);
}

// A folder word gets "/DOOR32.SYS" appended, with no doubled slash when it already ends in one,
// while a word ending in ".Sys" in any letter case is opened as the file itself.
TEST_F(DropFileTest, FindsTheFileFromEveryFormOfThePathWord) {
    folder.write("DOOR32.SYS", drop_text("2", first(), "Ann", "0", "1"));
    folder.write("other.Sys", drop_text("2", second(), "Bob", "0", "1"));
    struct Case {
        std::string word;
        std::string opened;
        long handle;
    } cases[] = {
        {folder.path(), folder.path() + "/DOOR32.SYS", sockets[0]},
        {folder.path() + "/", folder.path() + "/DOOR32.SYS", sockets[0]},
        {folder.file("other.Sys"), folder.file("other.Sys"), sockets[1]},
    };
    for (const Case& c : cases) {
        // drop_file keeps the socket of the previous case, so without the reset the socket check
        // would not show which file this case read.
        drop_file_reset();
        DropFileResult result = drop_file_load(c.word.c_str());
        EXPECT_EQ(result.status, DropFileStatus::Ok) << c.word;
        EXPECT_EQ(result.path, c.opened);
        EXPECT_EQ(drop_file.caller_socket, c.handle);
    }
}

// ".sy" is not ".sys", so the word is taken as a folder and the reported path is the one tried.
TEST_F(DropFileTest, APathEndingInDotSyIsAFolder) {
    DropFileResult result = drop_file_load((folder.path() + "/node.sy").c_str());
    EXPECT_EQ(result.status, DropFileStatus::CantOpen);
    EXPECT_EQ(result.path, folder.path() + "/node.sy/DOOR32.SYS");
}

// Only checked when the current folder has no drop file; the bare name shows no folder or slash is
// put in front.
TEST_F(DropFileTest, AnEmptyPathWordLooksInTheCurrentFolder) {
    DropFileResult result = drop_file_load("");
    if (result.status == DropFileStatus::CantOpen) {
        EXPECT_STREQ(result.path, "DOOR32.SYS");
    }
}

// Lines 1 and 2 must name a telnet caller on an open stream socket; comm
// type 0 passes too, as some BBSes write it for their telnet callers.
TEST_F(DropFileTest, TakesOnlyACallerOnAnOpenStreamSocket) {
    const std::string unused = "100000";  // far beyond any open descriptor
    const std::string pipe_fd = std::to_string(pipe_ends[0]);
    const std::string file = std::to_string(file_fd);
    struct Case {
        const char* name;
        std::string text;
        // The comm type the file gave, reported even when refused: -1 when the file has no first
        // line, 0 for the garbage text.
        int type;
        long handle;
        bool taken;
    } cases[] = {
        {"telnet on a socket", drop_text("2", first(), "Ann", "0", "2"), 2, sockets[0], true},
        {"type 0 on a socket", drop_text("0", first(), "Ann", "0", "2"), 0, sockets[0], true},
        {"type 1 on a socket", drop_text("1", first(), "Ann", "0", "2"), 1, sockets[0], false},
        {"type 3 on a socket", drop_text("3", first(), "Ann", "0", "2"), 3, sockets[0], false},
        {"a closed descriptor", drop_text("2", unused, "Ann", "0", "2"), 2, 100000, false},
        {"type 0, closed", drop_text("0", unused, "Ann", "0", "2"), 0, 100000, false},
        {"a pipe", drop_text("2", pipe_fd, "Ann", "0", "2"), 2, pipe_ends[0], false},
        {"a file", drop_text("0", file, "Ann", "0", "2"), 0, file_fd, false},
        {"handle 0", drop_text("2", "0", "Ann", "0", "2"), 2, 0, false},
        {"handle -1, a local caller", drop_text("0", "-1", "Ann", "0", "2"), 0, -1, false},
        {"a negative handle", drop_text("2", "-4", "Ann", "0", "2"), 2, -4, false},
        {"beyond int", drop_text("2", "4294967299", "Ann", "0", "2"), 2, 4294967299L, false},
        {"no line 2", "2\r\n", 2, -1, false},
        {"an empty file", "", -1, -1, false},
        {"garbage", std::string("\x01\xff\x00\x02garbage", 11), 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drop_file_reset();
        folder.write("door32.sys", c.text);
        DropFileResult result = drop_file_load(folder.path().c_str());
        // Every refusal, whatever its cause, has the single status NotTelnet.
        EXPECT_EQ(result.status, c.taken ? DropFileStatus::Ok : DropFileStatus::NotTelnet);
        EXPECT_EQ(result.comm_type, c.type);
        EXPECT_EQ(result.handle, c.handle);
        // A refused file leaves caller_socket at -1, so no descriptor is ever taken from it.
        EXPECT_EQ(drop_file.caller_socket, c.taken ? sockets[0] : -1);
    }
}

// When the command line names the caller's link, lines 1 and 2 are not
// checked; the file must still be there, and gives alias, minutes and node.
TEST_F(DropFileTest, ACallerElsewhereTakesAnyLinesOneAndTwo) {
    for (const std::string type : {"0", "2", "1", ""}) {
        for (const std::string& handle : std::vector<std::string>{"-1", "0", "5", first(), ""}) {
            SCOPED_TRACE(type + " / " + handle);
            drop_file_reset();
            folder.write("door32.sys", drop_text(type, handle, "Ann", "30", "4"));
            DropFileResult result =
                drop_file_load(folder.path().c_str(), DropFileCheck::CallerElsewhere);
            EXPECT_EQ(result.status, DropFileStatus::Ok);
            EXPECT_EQ(drop_file.caller_socket, -1);
            EXPECT_STREQ(drop_file.caller_alias, "Ann");
            EXPECT_EQ(drop_file.minutes_left, 30);
            EXPECT_EQ(drop_file.node_number, 4);
        }
    }
    // A fresh folder with no drop file shows the file is still required in this mode.
    TempFolder empty;
    EXPECT_EQ(drop_file_load(empty.path().c_str(), DropFileCheck::CallerElsewhere).status,
              DropFileStatus::CantOpen);
}

TEST_F(DropFileTest, TheAliasIsCutAndAnEmptyLineKeepsTheDefault) {
    folder.write("door32.sys", drop_text("2", "7", "", "0", "1"));
    drop_file_load(folder.path().c_str());
    // The status is not checked here; an empty alias line leaves the default "caller" in place.
    EXPECT_STREQ(drop_file.caller_alias, "caller");

    drop_file_reset();
    folder.write("door32.sys", drop_text("2", "7", std::string(100, 'a'), "0", "1"));
    drop_file_load(folder.path().c_str());
    // A 100-character alias is kept to its first 63 characters.
    EXPECT_EQ(std::string(drop_file.caller_alias), std::string(63, 'a'));
}

TEST_F(DropFileTest, TenLinesGiveNodeZeroAndStillPass) {
    std::string text = drop_text("2", first(), "Ann", "30", "9");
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
    // The 701-character word is cut to its first 583 characters before "/DOOR32.SYS" (11
    // characters) is added, and no such folder exists, so the open fails.
    DropFileResult result = drop_file_load(word.c_str());
    EXPECT_EQ(result.status, DropFileStatus::CantOpen);
    EXPECT_EQ(result.path, word.substr(0, 583) + "/DOOR32.SYS");
}
