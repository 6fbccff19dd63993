// The real door with a caller on an inherited socket: the screen probe, the
// set-up message when there is nothing to play, and the end of the run after
// a key, a time-out, a hang-up or a signal from the BBS.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>

#include "support/door_harness.h"

namespace {

const std::string kProbe = "\x1b[0m\x1b[2J\x1b[255;255H\x1b[6n";
const std::string kHome = "\x1b[1;1H";
// A terminal that answered the size is asked whether it keeps a scroll region.
const std::string kRegionProbe = "\x1b[1;2r\x1b[2;1H\n\x1b[6n\x1b[r\x1b[1;1H";
const std::string kClear = "\x1b[0m\x1b[2J\x1b[1;1H";
const std::string kEnglish = "This door isn't set up right. Please tell the sysop.";
const std::string kSpanishCp437 = "Este door no est\xA0 bien configurado. Av\xA1sale al sysop.";
const std::string kSpanishOnScreen = "Este door no está bien configurado. Avísale al sysop.";

TEST(DoorSetupMessage, ShownInEnglishUntilAKeyThenTheScreenIsCleared) {
    DoorHarness door;
    door.start();
    ASSERT_TRUE(door.wait_for_text(kEnglish)) << door.screen_text();
    EXPECT_EQ(door.row_text(1), " " + kEnglish);
    door.send("x");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_EQ(door.output(), kProbe + kHome + kRegionProbe + "\r\n " + kEnglish + "\r\n" + kClear);
    EXPECT_EQ(door.screen_text().find_first_not_of('\n'), std::string::npos);
    EXPECT_EQ(door.console(), "");
}

TEST(DoorSetupMessage, ShownInSpanishInCp437WithTheSwitch) {
    DoorHarness door;
    door.start({"/es"});
    ASSERT_TRUE(door.wait_for_text(kSpanishOnScreen)) << door.screen_text();
    EXPECT_EQ(door.row_text(1), " " + kSpanishOnScreen);
    door.send("\r");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_EQ(door.output(),
              kProbe + kHome + kRegionProbe + "\r\n " + kSpanishCp437 + "\r\n" + kClear);
}

TEST(DoorSetupMessage, TheLogSaysWhatIsMissing) {
    const std::string kServer = "[other]\nHost=127.0.0.1\nPort=4000\n";
    struct {
        const char* what;
        const char* ini;  // null: no taliver.ini at all
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"no ini", nullptr, {}, "no servers in taliver.ini\n"},
        {"no ini, a server named", nullptr, {"mud"}, "no servers in taliver.inimud\n"},
        {"only settings", "Idle=5\n", {"mud", "-ES"}, "no servers in taliver.inimud\n"},
        {"no usable server", "[mud]\nPort=4000\n", {}, "no servers in taliver.ini\n"},
        {"the named server is missing", kServer.c_str(), {"mud"}, "no [mud] in taliver.ini\n"},
    };
    for (const auto& c : cases) {
        DoorOptions options;
        options.alias = "Ann";
        options.node = 7;
        DoorHarness door(options);
        if (c.ini != nullptr) door.write_ini(c.ini);
        door.start(c.args);
        ASSERT_TRUE(door.wait_for_text("sysop.")) << c.what;
        door.send(" ");
        ASSERT_TRUE(door.wait_for_exit()) << c.what;
        EXPECT_EQ(door.exit_code(), 0) << c.what;
        EXPECT_NE(door.log().find(" node 7 Ann: " + c.line), std::string::npos) << c.what << "\n"
                                                                                << door.log();
    }
}

TEST(DoorSetupMessage, ATerminalThatDoesNotAnswerTheProbeStillGetsTheMessage) {
    DoorOptions options;
    options.answer_probe = false;
    DoorHarness door(options);
    door.start();
    ASSERT_TRUE(door.wait_for_text(kEnglish, 30000)) << door.screen_text();
    door.send("x");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_EQ(door.output(), kProbe + kHome + "\r\n " + kEnglish + "\r\n" + kClear);
}

TEST(DoorSetupMessage, AProbeAnswerOfAnotherSizeIsTakenAtOnce) {
    DoorOptions options;
    options.probe_reply = "\x1b[30;100R";
    DoorHarness door(options);
    door.start();
    ASSERT_TRUE(door.wait_for_text(kEnglish));
    door.send("x");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
}

TEST(DoorSetupMessage, EndsByItselfWhenNoKeyComes) {
    DoorHarness door;
    door.start();
    ASSERT_TRUE(door.wait_for_text(kEnglish));
    ASSERT_TRUE(door.wait_for_exit(30000));
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_EQ(door.output(), kProbe + kHome + kRegionProbe + "\r\n " + kEnglish + "\r\n" + kClear);
}

// The link is closed before the door starts, so the probe's wait is the
// first to read it, however long the machine takes to get there.
TEST(DoorSetupMessage, AHangUpDuringTheProbeEndsTheDoorWithoutAnotherByte) {
    DoorOptions options;
    options.answer_probe = false;
    DoorHarness door(options);
    door.hang_up();
    door.start();
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_EQ(door.output(), kProbe);
}

// The door is held at each of its sends: the two probes (answered by the
// terminal meanwhile) and the message. The caller hangs up while the door is
// held after the message, so the hang-up is first read by the message's wait.
TEST(DoorSetupMessage, AHangUpDuringTheMessageEndsTheDoorWithoutAnotherByte) {
    DoorHarness door;
    door.signal_on_output(SIGSTOP);
    door.start();
    ASSERT_TRUE(door.wait_for_stop());  // the size probe
    door.resume();
    ASSERT_TRUE(door.wait_for_stop());  // the scroll-region probe
    door.resume();
    ASSERT_TRUE(door.wait_for_stop());  // the message
    door.hang_up();
    door.signal_on_output(0);
    door.resume();
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_EQ(door.output(), kProbe + kHome + kRegionProbe + "\r\n " + kEnglish + "\r\n");
}

// The door is held as each probe goes out; then the signal is raised in the
// door as its next bytes, the message, go out: it arrives as the message's
// wait begins, and nothing follows the message.
TEST(DoorSetupMessage, SighupOrSigtermFromTheBbsEndsTheDoorLikeAHangUp) {
    for (int signal_number : {SIGHUP, SIGTERM}) {
        DoorHarness door;
        door.signal_on_output(SIGSTOP);
        door.start();
        ASSERT_TRUE(door.wait_for_stop()) << signal_number;  // the size probe
        door.resume();
        ASSERT_TRUE(door.wait_for_stop()) << signal_number;  // the scroll-region probe
        door.signal_on_output(signal_number);
        door.resume();
        ASSERT_TRUE(door.wait_for_exit()) << signal_number;
        EXPECT_EQ(door.exit_code(), 0) << signal_number;
        EXPECT_EQ(door.output(), kProbe + kHome + kRegionProbe + "\r\n " + kEnglish + "\r\n")
            << signal_number;
    }
}

// What the door holds open while it waits for the caller's key.
std::set<std::string> open_descriptors(pid_t pid) {
    std::set<std::string> names;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    closedir(dir);
    return names;
}

// Looked at while the door is held right after the message went out, at the
// start of its wait for a key.
TEST(DoorSetupMessage, TheDoorHoldsOnlyTheCallerSocketBesidesItsStandardStreams) {
    DoorOptions options;
    options.socket_fd = 9;
    DoorHarness door(options);
    door.signal_on_output(SIGSTOP);
    door.start();
    ASSERT_TRUE(door.wait_for_stop());  // the size probe
    door.resume();
    ASSERT_TRUE(door.wait_for_stop());  // the scroll-region probe
    door.resume();
    ASSERT_TRUE(door.wait_for_stop());  // the message
    ASSERT_TRUE(door.wait_for_output(kProbe + kHome + kRegionProbe + "\r\n " + kEnglish + "\r\n"));
    EXPECT_EQ(open_descriptors(door.pid()), (std::set<std::string>{"0", "1", "2", "9"}));
    door.signal_on_output(0);
    door.resume();
    door.send("x");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
}

}  // namespace
