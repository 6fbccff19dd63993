// The real binary, before any caller I/O: usage text and drop-file refusals.
#include <gtest/gtest.h>

#include <string>

#include "support/run_binary.h"
#include "support/temp_folder.h"

TEST(DoorStartup, WithoutAPathWordPrintsTheUsageAndExitsOne) {
    TempFolder folder;
    std::string door = install_door_copy(folder.path());
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"/es"},
                             std::vector<std::string>{"-ES", "/ES"}}) {
        RunResult result = run_binary(door, args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.output.find("taliver <node folder | DOOR32.SYS path>"), std::string::npos);
    }
    EXPECT_FALSE(folder.exists("taliver.log"));
}

TEST(DoorStartup, ACallerThatIsNotOnTelnetIsRefused) {
    TempFolder folder;
    std::string door = install_door_copy(folder.path());
    folder.write("door32.sys",
                 "0\r\n5\r\n38400\r\nBBS\r\n1\r\nReal\r\nAnn\r\n100\r\n60\r\n1\r\n4\r\n");
    RunResult result = run_binary(door, {folder.path()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output,
              "TALIVER: no usable DOOR32.SYS in " + folder.path() + " (see taliver.log)\n");
    std::string log = folder.read("taliver.log");
    EXPECT_NE(log.find(" node 4 Ann: " + folder.path() +
                       "/door32.sys: not a telnet caller (type 0, socket 5)\n"),
              std::string::npos)
        << log;
}

TEST(DoorStartup, AMissingDropFileIsRefused) {
    TempFolder folder;
    std::string door = install_door_copy(folder.path());
    RunResult result = run_binary(door, {folder.path() + "/node9", "/ES"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output,
              "TALIVER: no usable DOOR32.SYS in " + folder.path() + "/node9 (see taliver.log)\n");
    EXPECT_NE(folder.read("taliver.log")
                  .find(" node 0 caller: can't open " + folder.path() + "/node9/DOOR32.SYS\n"),
              std::string::npos);
}
