// One short visit with the real binary under valgrind's memcheck: the menu,
// a game that compresses its text with MCCP2, a typed line, Ctrl-Q and "y",
// then Q back to the BBS. Any invalid read or write, use of an uninitialised
// value, or block lost for good (definitely or indirectly) makes valgrind
// end the door with exit code 99 instead of 0.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/door_harness.h"
#include "support/script_server.h"
#include "support/temp_folder.h"

namespace {

// valgrind cannot run a program built with AddressSanitizer (both want the
// address space for themselves); the sanitizer build checks memory its own
// way.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kDoorHasAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kDoorHasAddressSanitizer = true;
#else
constexpr bool kDoorHasAddressSanitizer = false;
#endif
#else
constexpr bool kDoorHasAddressSanitizer = false;
#endif

constexpr int kValgrindErrorExit = 99;
constexpr int kUnderValgrindDeadlineMs = 60000;  // memcheck runs the door many times slower

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int b : values) out += static_cast<char>(b);
    return out;
}

TEST(DoorUnderValgrind, AShortVisitHasNoMemoryErrorAndNoLeak) {
    if (kDoorHasAddressSanitizer) GTEST_SKIP() << "the door is built with AddressSanitizer";
    ASSERT_EQ(system("valgrind --version >/dev/null 2>&1"), 0) << "install the valgrind package";

    ScriptServer game;
    game.send(bytes({255, 251, 86}))  // WILL MCCP2
        .expect(bytes({255, 253, 86}), kUnderValgrindDeadlineMs)
        .compress_start("\x1b[1;32mWelcome to the test MUD!\x1b[0m\r\n> ")
        .expect("look\r\n", kUnderValgrindDeadlineMs)
        .send_compressed("You are in a \x1b[33mtest room\x1b[0m.\r\n> ")
        .wait_closed(kUnderValgrindDeadlineMs);
    game.start();

    TempFolder reports;
    const std::string report = reports.file("valgrind.log");
    DoorOptions options;
    options.wrapper = {"valgrind",
                       "--tool=memcheck",
                       "--error-exitcode=" + std::to_string(kValgrindErrorExit),
                       "--leak-check=full",
                       "--errors-for-leak-kinds=definite,indirect",
                       "--log-file=" + report};
    DoorHarness door(options);
    door.write_ini("[mud]\nName=Test MUD\nHost=127.0.0.1\nPort=" + std::to_string(game.port()) +
                   "\n");
    door.start();
    const int deadline = kUnderValgrindDeadlineMs;
    ASSERT_TRUE(door.wait_for_text("Number, then Enter:", deadline)) << door.screen_text();
    door.send("1\r");
    ASSERT_TRUE(door.wait_for_text("Welcome to the test MUD!", deadline)) << door.screen_text();
    door.send("look\r");
    ASSERT_TRUE(door.wait_for_text("test room", deadline)) << door.screen_text();
    door.send("\x11");
    ASSERT_TRUE(door.wait_for_text("Leave the game and hang up on it? (Y/N)", deadline))
        << door.screen_text();
    door.send("y");
    ASSERT_TRUE(door.wait_for_text("Enter alone goes to Test MUD", deadline)) << door.screen_text();
    door.send("Q");
    ASSERT_TRUE(door.wait_for_exit(deadline));
    EXPECT_EQ(door.exit_code(), 0) << read_file(report);
    EXPECT_EQ(game.failure(), "");
    EXPECT_EQ(read_file(door.saves_folder() + "/Tester/mud.his"), "look\n");
}

}  // namespace
