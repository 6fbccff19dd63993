// Faults around the whole door, with the real binary: the BBS signalling the
// door at each step of a run, an executable folder the door cannot write,
// a history file it cannot replace, and fifty doors logging into one file.
// (The caller hanging up at each step, and the signals in the middle of a
// visit, are in door_visit_test.cpp and setup_message_test.cpp.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/door_harness.h"
#include "support/run_binary.h"
#include "support/script_server.h"
#include "support/test_ports.h"

namespace {

const std::string kPrompt = "Number, then Enter:";
const std::string kQuestion = "Leave the game and hang up on it? (Y/N)";
const std::string kProbeRequest = "\x1b[6n";
constexpr int kManyDoorsDeadlineMs = 180000;  // fifty doors on two busy cores

std::string mud_ini(int port, const std::string& globals = "") {
    return globals + "[mud]\nName=Test MUD\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\n";
}

bool logged_part(const std::string& log, const std::string& part) {
    return log.find(part) != std::string::npos;
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int b : values) out += static_cast<char>(b);
    return out;
}

// A folder the door may not write is only real without root, which writes
// anywhere whatever the mode bits say. The tests run as root here, so the
// door is started through setpriv as the unprivileged user "nobody" (65534),
// with no supplementary groups; a test run by an ordinary user needs no
// wrapper, the mode bits stop it already.
std::vector<std::string> as_unprivileged_user() {
    if (geteuid() != 0) return {};
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

// The BBS signals the door (SIGHUP or SIGTERM) while it waits at each step
// of a run: the door ends at once with exit code 0 and sends the caller
// nothing more, not even the closing screen clear. A visit that had
// connected has already kept its history and logged its summary. The
// probe waits two seconds only, so there the signal is raised in the door
// as the probe goes out; the other steps wait 20 seconds or more.
TEST(DoorFaults, ASignalFromTheBbsAtEveryStepEndsTheDoorQuietly) {
    SilentPort silent;
    enum class Step { Probe, Menu, Connecting, KeyWaitAfterTheGameClosed };
    const struct {
        const char* name;
        Step step;
    } steps[] = {
        {"probe", Step::Probe},
        {"menu", Step::Menu},
        {"connecting", Step::Connecting},
        {"the key wait after the game closed", Step::KeyWaitAfterTheGameClosed},
    };
    for (const auto& s : steps) {
        for (int signal_number : {SIGHUP, SIGTERM}) {
            SCOPED_TRACE(std::string(s.name) +
                         (signal_number == SIGHUP ? ", SIGHUP" : ", SIGTERM"));
            ScriptServer game;
            game.send("Hi.\r\n").expect("north\r\n").close();
            game.start();
            DoorOptions options;
            options.answer_probe = s.step != Step::Probe;
            DoorHarness door(options);
            door.write_ini(mud_ini(s.step == Step::Connecting ? silent.port() : game.port()));

            switch (s.step) {
                case Step::Probe:
                    door.signal_on_output(signal_number);
                    door.start();
                    ASSERT_TRUE(door.wait_for_output(kProbeRequest));
                    break;
                case Step::Menu:
                    door.start();
                    ASSERT_TRUE(door.wait_for_text(kPrompt)) << door.screen_text();
                    break;
                case Step::Connecting:
                    door.start({"mud"});
                    ASSERT_TRUE(door.wait_for_text("Connecting to Test MUD..."))
                        << door.screen_text();
                    break;
                case Step::KeyWaitAfterTheGameClosed:
                    door.start({"mud"});
                    ASSERT_TRUE(door.wait_for_text("Hi.")) << door.screen_text();
                    door.send("north\r");
                    ASSERT_TRUE(door.wait_for_drawn("Press a key...")) << door.screen_text();
                    break;
            }
            const size_t seen = door.output().size();
            if (s.step != Step::Probe) door.send_signal(signal_number);
            ASSERT_TRUE(door.wait_for_exit());
            EXPECT_EQ(door.exit_code(), 0);
            EXPECT_EQ(door.output().substr(seen), "");

            const std::string log = door.log();
            const std::string history = door.saves_folder() + "/Tester/mud.his";
            if (s.step == Step::KeyWaitAfterTheGameClosed) {
                EXPECT_EQ(read_file(history), "north\n");
                EXPECT_TRUE(logged_part(log, " min (game closed the connection), 5 bytes in"))
                    << log;
            } else {
                EXPECT_FALSE(logged_part(log, "connected to")) << log;
                EXPECT_FALSE(logged_part(log, " left ")) << log;
                EXPECT_EQ(access(history.c_str(), F_OK), -1);
            }
        }
    }
}

// The sysop installed the door in a folder it may not write: no log, no
// caller folder, no remembered choice, but the caller plays all the same.
TEST(DoorFaults, AnExecutableFolderThatCannotBeWrittenLogsNothingAndTheVisitGoesOn) {
    ScriptServer game;
    game.send("Hi.\r\n").expect("look\r\n").send("A room.\r\n").wait_closed(30000);
    game.start();
    TempFolder program;
    install_door_copy(program.path());
    write_file(program.file("taliver.ini"), mud_ini(game.port()));
    ASSERT_EQ(chmod(program.path().c_str(), 0555), 0);
    DoorOptions options;
    options.program_folder = program.path();
    options.wrapper = as_unprivileged_user();
    DoorHarness door(options);
    ASSERT_EQ(chmod(door.folder().path().c_str(), 0755), 0);  // DOOR32.SYS is readable

    door.start();
    ASSERT_TRUE(door.wait_for_text(kPrompt)) << door.screen_text();
    door.send("1\r");
    ASSERT_TRUE(door.wait_for_text("Hi.")) << door.screen_text();
    door.send("look\r");
    ASSERT_TRUE(door.wait_for_text("A room.")) << door.screen_text();
    door.send("\x11");
    ASSERT_TRUE(door.wait_for_text(kQuestion)) << door.screen_text();
    door.send("y");
    ASSERT_TRUE(door.wait_for_output("[You have left the game.]"));
    // Back in the menu, which could not remember the choice.
    ASSERT_TRUE(door.wait_for_text(kPrompt)) << door.screen_text();
    EXPECT_EQ(door.screen_text().find("Enter alone"), std::string::npos) << door.screen_text();
    door.send("q");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");
    EXPECT_EQ(door.console(), "Tester -> 127.0.0.1\n");
    EXPECT_FALSE(program.exists("taliver.log"));
    EXPECT_FALSE(program.exists("saves"));
}

// The caller's history file cannot be replaced at the end of a visit (its
// folder is read-only): the sysop is told, the visit ends as usual, and the
// history of earlier visits is still there, unchanged.
TEST(DoorFaults, AHistoryThatCannotBeWrittenKeepsTheOldFile) {
    ScriptServer game;
    game.send("Hi.\r\n").expect("north\r\n").send("North.\r\n").close();
    game.start();
    TempFolder program;
    install_door_copy(program.path());
    write_file(program.file("taliver.ini"), mud_ini(game.port()));
    ASSERT_EQ(chmod(program.path().c_str(), 0777), 0);  // the log can be written
    const std::string caller_folder = program.file("saves/Tester");
    ASSERT_EQ(mkdir(program.file("saves").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(caller_folder.c_str(), 0755), 0);
    const std::string history = caller_folder + "/mud.his";
    const std::string old_history = "old one\nold two\n";
    write_file(history, old_history);
    ASSERT_EQ(chmod(caller_folder.c_str(), 0555), 0);
    DoorOptions options;
    options.program_folder = program.path();
    options.wrapper = as_unprivileged_user();
    DoorHarness door(options);
    ASSERT_EQ(chmod(door.folder().path().c_str(), 0755), 0);

    door.start({"mud"});
    ASSERT_TRUE(door.wait_for_text("Hi.")) << door.screen_text();
    door.send("north\r");
    ASSERT_TRUE(door.wait_for_text("Press a key...")) << door.screen_text();
    EXPECT_NE(door.screen_text().find("North."), std::string::npos) << door.screen_text();
    door.send("x");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);

    EXPECT_EQ(read_file(history), old_history);
    const std::string log = door.log();
    EXPECT_TRUE(logged_part(log, ": can't write " + history + "\n")) << log;
    EXPECT_TRUE(logged_part(log, " min (game closed the connection), 13 bytes in, 13 of text\n"))
        << log;
}

// A few kilobytes of compressed data that inflate to megabytes do not hold
// the caller up: the door takes them in steps and reads the caller's keys
// between them. The game's flood ends with IAC DO TTYPE, which the door
// answers when it gets there; a line the caller types after the flood's
// first step reaches the game before that answer. The door is held (SIGSTOP
// as its output goes out) at the first screen update after the flood has
// begun, while the caller types.
TEST(DoorFaults, ACallerTypingDuringACompressedFloodIsHeardBeforeTheFloodEnds) {
    Deflater deflater;
    const std::string flood =
        kMccpStart +
        deflater.compress("Start\r\n" + std::string(4 << 20, '\0') + bytes({255, 253, 24}));
    ScriptServer game;
    game.send(bytes({255, 251, 86}))
        .expect(bytes({255, 253, 86}))
        .send("Hi.\r\n")
        .wait_go()
        .send(flood)
        .expect("look\r\n", 30000)
        .expect(bytes({255, 251, 24}), 30000)
        .close();
    game.start();
    DoorHarness door;
    door.write_ini(mud_ini(game.port()));
    door.start({"mud"});
    ASSERT_TRUE(door.wait_for_drawn("Hi.")) << door.screen_text();
    // The door's last screen update is then more than 40 ms old, so the
    // flood's first text is drawn in the pass right after its first step.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    door.signal_on_output(SIGSTOP);
    game.go();
    ASSERT_TRUE(door.wait_for_stop());
    door.signal_on_output(0);
    door.send("look\r");
    door.resume();

    ASSERT_TRUE(door.wait_for_text("Press a key...", 60000)) << door.screen_text();
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");
    door.send("x");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_TRUE(logged_part(door.log(), " min (game closed the connection), ")) << door.log();
}

// One door of the fifty: its node number, its caller's alias, its game.
struct Node {
    int number;
    std::string alias;
    std::unique_ptr<ScriptServer> game;
};

// The end of the door's GMCP greeting: the door is connected and talking.
const std::string kGreetingEnd = "\"Char.Vitals 1\" ]\xff\xf0";

// The text of one GMCP message of a node's game: long, and different for
// every node and message, so a line made of two doors' bytes shows.
std::string channel_text(int node, int message) {
    return "node " + std::to_string(node) + " message " + std::to_string(message) + " " +
           std::string(120, static_cast<char>('a' + node % 26));
}

std::string channel_message(int node, int message) {
    return "Comm.Channel.Text {\"text\": \"" + channel_text(node, message) + "\"}";
}

// Fifty callers on fifty nodes, their doors started together from one
// folder, each logging its telnet talk and a burst of GMCP messages: every
// line of the shared log is whole, carries one door's prefix and holds that
// door's own message, and no line is lost.
TEST(DoorFaults, FiftyDoorsStartedAtOnceShareOneLogWithoutTornLines) {
    constexpr int kDoors = 50;
    constexpr int kMessages = 100;
    TempFolder shared;
    install_door_copy(shared.path());
    std::vector<Node> nodes;
    std::string ini = "Debug=1\n";
    for (int n = 1; n <= kDoors; ++n) {
        Node node{n, "Caller" + std::to_string(n), std::make_unique<ScriptServer>()};
        std::string burst;
        for (int i = 0; i < kMessages; ++i) {
            burst += bytes({255, 250, 201}) + channel_message(n, i) + bytes({255, 240});
        }
        // Every step may wait as long as the doors may take.
        node.game->send(bytes({255, 251, 201}), kManyDoorsDeadlineMs)
            .expect(bytes({255, 253, 201}), kManyDoorsDeadlineMs)
            .expect(kGreetingEnd, kManyDoorsDeadlineMs)
            .wait_go()
            .send(burst, kManyDoorsDeadlineMs)
            .close();
        node.game->start();
        ini += "[mud" + std::to_string(n) +
               "]\nHost=127.0.0.1\nPort=" + std::to_string(node.game->port()) + "\n";
        nodes.push_back(std::move(node));
    }
    write_file(shared.file("taliver.ini"), ini);

    std::vector<std::unique_ptr<DoorHarness>> doors;
    for (const Node& node : nodes) {
        DoorOptions options;
        options.program_folder = shared.path();
        options.alias = node.alias;
        options.node = node.number;
        doors.push_back(std::make_unique<DoorHarness>(options));
    }
    for (size_t i = 0; i < doors.size(); ++i) doors[i]->start({"mud" + std::to_string(i + 1)});
    // Once every door is connected, all the games send their bursts at once.
    for (const Node& node : nodes) {
        ASSERT_TRUE(node.game->wait_received(kGreetingEnd, kManyDoorsDeadlineMs)) << node.alias;
    }
    for (const Node& node : nodes) node.game->go();
    for (auto& door : doors) {
        ASSERT_TRUE(door->wait_for_text("Press a key...", kManyDoorsDeadlineMs))
            << door->screen_text();
        door->send("x");
    }
    for (auto& door : doors) {
        ASSERT_TRUE(door->wait_for_exit(kManyDoorsDeadlineMs));
        EXPECT_EQ(door->exit_code(), 0);
    }
    for (const Node& node : nodes) EXPECT_EQ(node.game->failure(), "") << node.alias;

    // Every line: a time stamp, " node N CallerN: ", and one of that door's
    // own messages, whole.
    const std::string log = read_file(shared.file("taliver.log"));
    ASSERT_FALSE(log.empty());
    ASSERT_EQ(log.back(), '\n') << "the log ends in the middle of a line";
    std::map<int, std::vector<int>> messages_seen;  // node: how often each message came
    std::map<int, int> summaries;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_GT(line.size(), 20u) << line;
        EXPECT_EQ(line[4], '-') << line;
        EXPECT_EQ(line[10], ' ') << line;
        EXPECT_EQ(line[13], ':') << line;
        int node = 0;
        char alias[32] = "";
        int prefix_length = 0;
        ASSERT_EQ(sscanf(line.c_str() + 19, " node %d %31[^:]: %n", &node, alias, &prefix_length),
                  2)
            << line;
        ASSERT_TRUE(node >= 1 && node <= kDoors) << line;
        ASSERT_EQ(alias, "Caller" + std::to_string(node)) << line;
        const std::string message = line.substr(19 + static_cast<size_t>(prefix_length));
        std::vector<int>& seen = messages_seen[node];
        seen.resize(kMessages);
        const std::string gmcp = "gmcp: ";
        if (message.compare(0, gmcp.size(), gmcp) == 0) {
            int index = -1;
            sscanf(message.c_str(), "gmcp: Comm.Channel.Text {\"text\": \"node %*d message %d",
                   &index);
            ASSERT_TRUE(index >= 0 && index < kMessages) << line;
            EXPECT_EQ(message, gmcp + channel_message(node, index)) << line;
            ++seen[static_cast<size_t>(index)];
        } else if (message.compare(0, 5, "left ") == 0) {
            ++summaries[node];
        } else {
            const std::string port =
                std::to_string(nodes[static_cast<size_t>(node - 1)].game->port());
            EXPECT_TRUE(
                message.compare(0, 8, "telnet: ") == 0 ||
                message == "screen 80x24, scroll region kept" ||
                message.compare(0, 24 + port.size(), "connected to 127.0.0.1:" + port + " ") == 0)
                << line;
        }
    }
    for (int n = 1; n <= kDoors; ++n) {
        SCOPED_TRACE("node " + std::to_string(n));
        EXPECT_EQ(messages_seen[n], std::vector<int>(kMessages, 1));
        EXPECT_EQ(summaries[n], 1);
    }
}

}  // namespace
