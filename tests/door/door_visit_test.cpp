// The whole door with a caller on an inherited socket and a scripted game
// server: a complete visit through the menu, a server named on the command
// line, the game closing, hang-ups and signals at every step, Spanish texts,
// the menu's pages and digits, and two doors writing one log at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/door_harness.h"
#include "support/run_binary.h"
#include "support/script_server.h"
#include "support/test_ports.h"

namespace {

const std::string kPrompt = "Number, then Enter:";
const std::string kQuestion = "Leave the game and hang up on it? (Y/N)";

std::string mud_ini(int port, const std::string& globals = "") {
    return globals + "[mud]\nName=Test MUD\nNameES=MUD de prueba\nHost=127.0.0.1\nPort=" +
           std::to_string(port) + "\n";
}

// Whether the log holds a line with this message after its prefix.
bool logged(const std::string& log, const std::string& message) {
    return log.find(": " + message + "\n") != std::string::npos;
}

bool logged_part(const std::string& log, const std::string& part) {
    return log.find(part) != std::string::npos;
}

std::string iac(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

TEST(DoorVisit, AWholeVisitThroughTheMenu) {
    ScriptServer game;
    const std::string welcome = "\x1b[1;32mWelcome to the test MUD!\x1b[0m\r\n";
    const std::string vitals =
        iac({255, 250, 201}) + "Char.Vitals {\"hp\": 50, \"maxhp\": 100}" + iac({255, 240});
    const std::string room = "You are in a \x1b[33mtest room\x1b[0m.\r\n> ";
    // WILL MCCP2, WILL GMCP, DO NAWS.
    game.send(iac({255, 251, 86, 255, 251, 201, 255, 253, 31}))
        .expect(iac({255, 253, 86}))
        .expect(iac({255, 253, 201}))
        .expect("Core.Hello")
        .expect(iac({255, 251, 31, 255, 250, 31, 0, 80, 0, 22, 255, 240}))
        .compress_start(welcome + vitals + "> ")
        .expect("look\r\n")
        .send_compressed(room)
        .wait_closed(30000);
    game.start();

    DoorHarness door;
    door.write_ini(mud_ini(game.port()) + "[other]\nHost=127.0.0.1\nPort=1\n");
    door.start();
    ASSERT_TRUE(door.wait_for_text(kPrompt)) << door.screen_text();
    EXPECT_EQ(door.row_text(4), "   ( 1) Test MUD                         ( 2) other");
    EXPECT_EQ(door.screen_text().find("Enter alone"), std::string::npos);
    door.send("1\r");

    // The help lines, then the game's compressed, coloured text and vitals.
    ASSERT_TRUE(door.wait_for_text("Welcome to the test MUD!")) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text("HP 50/100")) << door.screen_text();
    EXPECT_EQ(door.row_text(0),
              "Type a line and press Enter to send it. Up/Down bring back earlier lines.");
    EXPECT_EQ(door.cell(0, 0).pc_attribute(), 11);
    EXPECT_EQ(door.row_text(3), "");
    EXPECT_EQ(door.row_text(4), "Welcome to the test MUD!");
    EXPECT_EQ(door.cell(4, 0).pc_attribute(), 10);  // bright green
    EXPECT_NE(door.row_text(22).find("HP 50/100"), std::string::npos) << door.row_text(22);

    // A command: what the game receives, the yellow echo after the prompt.
    door.send("look\r");
    ASSERT_TRUE(door.wait_for_text("test room")) << door.screen_text();
    EXPECT_EQ(door.row_text(5), "> look");
    EXPECT_EQ(door.cell(5, 2).pc_attribute(), 14);
    EXPECT_EQ(door.row_text(6), "You are in a test room.");
    EXPECT_EQ(door.cell(6, 13).pc_attribute(), 6);

    // Up brings the command back; Ctrl-Q and "y" leave.
    door.send("\x1b[A");
    ASSERT_TRUE(door.wait_for_screen([](const CallerScreen& s) {
        return s.row_text(23) == "> look";
    })) << door.screen_text();
    door.send("\x11");
    ASSERT_TRUE(door.wait_for_text(kQuestion)) << door.screen_text();
    door.send("y");
    ASSERT_TRUE(door.wait_for_output("[You have left the game.]"));
    ASSERT_TRUE(door.wait_for_text("Enter alone goes to Test MUD")) << door.screen_text();
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");

    // What the door counted: every byte off the socket, and the text in it.
    Deflater deflater;
    const size_t bytes_in = 9 + kMccpStart.size() +
                            deflater.compress(welcome + vitals + "> ").size() +
                            deflater.compress(room).size();
    const size_t text = welcome.size() + 2 + room.size();
    const std::string log = door.log();
    EXPECT_TRUE(
        logged(log, "connected to 127.0.0.1:" + std::to_string(game.port()) + " (screen 80x24)"))
        << log;
    EXPECT_TRUE(logged(log, "left 127.0.0.1 after 0 min (quit), " + std::to_string(bytes_in) +
                                " bytes in, " + std::to_string(text) + " of text"))
        << log;
    EXPECT_EQ(read_file(door.saves_folder() + "/Tester/settings.ini"), "Last=mud\n");
    EXPECT_EQ(read_file(door.saves_folder() + "/Tester/mud.his"), "look\n");

    door.send("q");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_EQ(door.console(), "Tester -> 127.0.0.1\n");
    EXPECT_EQ(door.screen_text().find_first_not_of('\n'), std::string::npos);
}

TEST(DoorVisit, ANamedServerIsPlayedOnceWithoutTheMenuUntilTheGameCloses) {
    ScriptServer game;
    game.send("Bye now.\r\n").close();
    game.start();
    DoorHarness door;
    door.write_ini(mud_ini(game.port()) + "[other]\nHost=127.0.0.1\nPort=1\n");
    door.start({"MUD"});
    ASSERT_TRUE(door.wait_for_text("Press a key...")) << door.screen_text();
    // A plain game never loads OpenSSL (its first TLS game does).
    EXPECT_FALSE(door.has_mapped("libssl.so"));
    EXPECT_FALSE(door.has_mapped("libcrypto.so"));
    EXPECT_EQ(door.row_text(4), "Bye now.");
    EXPECT_EQ(door.row_text(5), "[The game closed the connection.]");
    EXPECT_EQ(door.cell(5, 0).pc_attribute(), 12);
    EXPECT_EQ(door.row_text(6), "Press a key...");
    EXPECT_EQ(door.cell(6, 0).pc_attribute(), 15);
    door.send("x");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_EQ(door.output().find(kPrompt), std::string::npos);
    EXPECT_FALSE(door.folder().exists("saves/Tester/settings.ini"));
    EXPECT_TRUE(logged_part(door.log(), "(game closed the connection), 10 bytes in, 10 of text\n"))
        << door.log();
    EXPECT_EQ(door.console(), "Tester -> 127.0.0.1\n");
}

// A quick typist at the menu: the number, Enter and a command in one go.
// Everything typed while the door connects reaches the game once it
// answers, in order, the first letter included.
TEST(DoorVisit, KeysTypedAheadAtTheMenuAllReachTheGame) {
    ScriptServer game;
    game.expect("look\r\n").send("A room.\r\n").wait_closed(30000);
    game.start();
    DoorHarness door;
    door.write_ini(mud_ini(game.port()));
    door.start();
    ASSERT_TRUE(door.wait_for_text(kPrompt)) << door.screen_text();
    door.send("1\rlook\r");
    ASSERT_TRUE(door.wait_for_text("A room.")) << door.screen_text();
    EXPECT_EQ(game.received(), "look\r\n");
    EXPECT_NE(door.screen_text().find("look"), std::string::npos) << door.screen_text();
    door.send("\x11y");
    ASSERT_TRUE(door.wait_for_text(kPrompt)) << door.screen_text();
    door.send("q");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");
    EXPECT_EQ(read_file(door.saves_folder() + "/Tester/mud.his"), "look\n");
}

TEST(DoorVisit, SpanishTextsWithTheSwitch) {
    ScriptServer game;
    game.send("Hola.\r\n").wait_closed(30000);
    game.start();
    DoorHarness door;
    door.write_ini(mud_ini(game.port()));
    door.start({"/ES"});
    ASSERT_TRUE(door.wait_for_text("Número y Enter:")) << door.screen_text();
    EXPECT_EQ(door.row_text(1), "                             C L I E N T E   M U D");
    EXPECT_EQ(door.row_text(4), "   ( 1) MUD de prueba");
    door.send("1\r");
    ASSERT_TRUE(door.wait_for_text("Hola.")) << door.screen_text();
    EXPECT_EQ(door.row_text(0),
              "Escribe una línea y presiona Enter. Arriba/Abajo: líneas anteriores.");
    EXPECT_EQ(door.row_text(1),
              "RePag/AvPag o Ctrl-B/Ctrl-F: ver atrás.  Ctrl-R: buscar.  Tab: completar.");
    door.send("\x11");
    ASSERT_TRUE(door.wait_for_text("¿Salir del juego y desconectar? (S/N)")) << door.screen_text();
    door.send("s");
    ASSERT_TRUE(door.wait_for_output("[Has salido del juego.]"));
    ASSERT_TRUE(door.wait_for_text("Solo Enter va a MUD de prueba")) << door.screen_text();
    door.send("Q");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_TRUE(logged_part(door.log(), "(quit)")) << door.log();
}

// The caller's link ends mid-visit by a hang-up or by a signal from the BBS:
// nothing more is sent, the history is kept and the visit is logged.
TEST(DoorVisit, AHangUpOrASignalMidVisit) {
    for (int how : {0, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(how == 0 ? "hang-up" : how == SIGHUP ? "SIGHUP" : "SIGTERM");
        ScriptServer game;
        game.send("Hi.\r\n").expect("north\r\n").send("North.\r\n").wait_closed(30000);
        game.start();
        DoorHarness door;
        door.write_ini(mud_ini(game.port()));
        door.start({"mud"});
        ASSERT_TRUE(door.wait_for_text("Hi.")) << door.screen_text();
        door.send("north\r");
        ASSERT_TRUE(door.wait_for_drawn("North.")) << door.screen_text();
        const size_t seen = door.output().size();
        if (how == 0) {
            door.hang_up();
        } else {
            door.send_signal(how);
        }
        ASSERT_TRUE(door.wait_for_exit());
        EXPECT_EQ(door.exit_code(), 0);
        EXPECT_EQ(door.output().substr(seen), "");
        EXPECT_TRUE(game.wait_finished());
        EXPECT_EQ(read_file(door.saves_folder() + "/Tester/mud.his"), "north\n");
        EXPECT_TRUE(logged_part(door.log(), " min (caller hung up), 13 bytes in, 13 of text\n"))
            << door.log();
    }
}

TEST(DoorVisit, AHangUpAtEveryOtherStepEndsTheDoorCleanly) {
    SilentPort silent;
    ScriptServer closing;
    closing.close();
    closing.start();
    struct Case {
        const char* step;
        int port;
        std::vector<std::string> args;
        std::string shown;  // the caller hangs up once this shows
    } cases[] = {
        {"menu", 1, {}, kPrompt},
        {"connecting", silent.port(), {"mud"}, "Connecting to Test MUD..."},
        {"the key wait after the game closed", closing.port(), {"mud"}, "Press a key..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        DoorHarness door;
        door.write_ini(mud_ini(c.port));
        door.start(c.args);
        // The menu and the connecting screen go out in one piece; the last
        // screen of a visit is an update of the play screen.
        ASSERT_TRUE(c.port == closing.port() ? door.wait_for_drawn(c.shown)
                                             : door.wait_for_text(c.shown))
            << door.screen_text();
        const size_t seen = door.output().size();
        door.hang_up();
        ASSERT_TRUE(door.wait_for_exit());
        EXPECT_EQ(door.exit_code(), 0);
        EXPECT_EQ(door.output().substr(seen), "");
    }
}

TEST(DoorVisit, AGameThatDoesNotAnswerLeavesTheCallerInTheMenu) {
    RefusedPort refused;
    DoorHarness door;
    door.write_ini(mud_ini(refused.port()));
    door.start();
    ASSERT_TRUE(door.wait_for_text(kPrompt));
    door.send("1\r");
    ASSERT_TRUE(door.wait_for_text("The game isn't answering.")) << door.screen_text();
    door.send(" ");
    ASSERT_TRUE(door.wait_for_text("Enter alone goes to Test MUD")) << door.screen_text();
    door.send("\x11");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    const std::string log = door.log();
    EXPECT_FALSE(logged_part(log, "connected to")) << log;
    EXPECT_FALSE(logged_part(log, " left ")) << log;
    EXPECT_EQ(door.console(), "");
}

std::string numbered_servers(int count, int port_of_last_played, int played) {
    std::string ini;
    for (int i = 1; i <= count; ++i) {
        ini += "[s" + std::to_string(i) + "]\nName=Server " + std::to_string(i) +
               "\nHost=127.0.0.1\nPort=" + std::to_string(i == played ? port_of_last_played : 1) +
               "\n";
    }
    return ini;
}

TEST(DoorVisit, TheMenuPagesThroughTwentyFiveServers) {
    DoorHarness door;
    door.write_ini(numbered_servers(25, 1, 0));
    door.start();
    ASSERT_TRUE(door.wait_for_text(kPrompt));
    EXPECT_EQ(door.row_text(15), "   (12) Server 12                        (24) Server 24");
    EXPECT_EQ(door.row_text(17), "  (]) Next page  (Q) Back to the BBS");
    door.send("]");
    ASSERT_TRUE(door.wait_for_screen([](const CallerScreen& s) {
        return s.row_text(4) == "   (25) Server 25";
    })) << door.screen_text();
    EXPECT_EQ(door.row_text(5), "");
    EXPECT_EQ(door.row_text(6), "  ([) Previous page  (Q) Back to the BBS");
    door.send("q");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
}

TEST(DoorVisit, TypedDigitsChooseFromTheWholeList) {
    ScriptServer game;
    game.close();
    game.start();
    DoorHarness door;
    door.write_ini(numbered_servers(40, game.port(), 30));
    door.start();
    ASSERT_TRUE(door.wait_for_text(kPrompt));
    const std::string prompt_row = "  " + kPrompt;
    auto prompt_shows = [&](const std::string& typed) {
        return door.wait_for_screen(
            [&](const CallerScreen& s) { return s.row_text(19) == prompt_row + " " + typed; });
    };
    // Enter alone on a first visit does nothing; a fourth digit is ignored.
    door.send("\r1234");
    ASSERT_TRUE(prompt_shows("123")) << door.screen_text();
    door.send("\b\b\b0\r");  // 0 is no entry: erased
    ASSERT_TRUE(door.wait_for_output("0\b \b"));
    door.send("30\r");
    ASSERT_TRUE(door.wait_for_output("Connecting to Server 30..."));
    ASSERT_TRUE(door.wait_for_text("Press a key...")) << door.screen_text();
    door.send(" ");
    ASSERT_TRUE(door.wait_for_text("Enter alone goes to Server 30")) << door.screen_text();
    door.send("q");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(read_file(door.saves_folder() + "/Tester/settings.ini"), "Last=s30\n");
}

// Two callers on two nodes, their doors started together from one folder,
// each logging a few hundred lines at once: every line arrives whole.
TEST(DoorVisit, TwoDoorsShareTheLogWithoutTornLines) {
    constexpr int kMessages = 300;
    TempFolder shared;
    install_door_copy(shared.path());
    ScriptServer games[2];
    std::string ini = "Debug=1\n";
    for (int n = 0; n < 2; ++n) {
        std::string burst;
        for (int i = 0; i < kMessages; ++i) {
            burst += iac({255, 250, 201}) + "Comm.Channel.Text {\"text\": \"message " +
                     std::to_string(i) + " " + std::string(100, 'a' + n) + "\"}" + iac({255, 240});
        }
        // The whole greeting is read before the close, so that the close is
        // a plain one and not a reset that would throw the burst away.
        games[n]
            .send(iac({255, 251, 201}))
            .expect(iac({255, 253, 201}))
            .expect("\"Char.Vitals 1\" ]" + iac({255, 240}))
            .send(burst)
            .close();
        games[n].start();
        ini += "[mud" + std::to_string(n + 1) +
               "]\nHost=127.0.0.1\nPort=" + std::to_string(games[n].port()) + "\n";
    }
    write_file(shared.file("taliver.ini"), ini);

    DoorOptions first;
    first.program_folder = shared.path();
    first.alias = "Ann";
    first.node = 1;
    DoorOptions second = first;
    second.alias = "Bob";
    second.node = 2;
    DoorHarness ann(first);
    DoorHarness bob(second);
    ann.start({"mud1"});
    bob.start({"mud2"});
    for (DoorHarness* door : {&ann, &bob}) {
        ASSERT_TRUE(door->wait_for_text("Press a key...")) << door->screen_text();
        door->send("x");
    }
    for (DoorHarness* door : {&ann, &bob}) {
        ASSERT_TRUE(door->wait_for_exit());
        EXPECT_EQ(door->exit_code(), 0);
    }
    for (ScriptServer& game : games) EXPECT_EQ(game.failure(), "");

    // Every line: a time stamp, the node and alias, and a message that is
    // one of the door's own.
    const std::string log = read_file(shared.file("taliver.log"));
    int channel_lines[2] = {0, 0};
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the log ends in the middle of a line";
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        ASSERT_GT(line.size(), 20u) << line;
        EXPECT_EQ(line[4], '-') << line;
        EXPECT_EQ(line[13], ':') << line;
        const std::string rest = line.substr(19);
        int node = rest.rfind(" node 1 Ann: ", 0) == 0   ? 0
                   : rest.rfind(" node 2 Bob: ", 0) == 0 ? 1
                                                         : -1;
        ASSERT_NE(node, -1) << line;
        const std::string message = rest.substr(13);
        if (message.rfind("gmcp: Comm.Channel.Text", 0) == 0) {
            EXPECT_NE(message.find(std::string(100, 'a' + node) + "\"}"), std::string::npos)
                << line;
            ++channel_lines[node];
        } else {
            EXPECT_TRUE(message.rfind("telnet: ", 0) == 0 || message.rfind("screen ", 0) == 0 ||
                        message.rfind("connected to ", 0) == 0 || message.rfind("left ", 0) == 0)
                << line;
        }
    }
    EXPECT_EQ(channel_lines[0], kMessages);
    EXPECT_EQ(channel_lines[1], kMessages);
}

}  // namespace
