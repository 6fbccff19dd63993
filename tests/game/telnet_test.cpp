#include "game/telnet.h"

#include <string>

#include "game/game_link_fixture.h"
#include "input/password.h"

namespace {

const std::string kIacSe = bytes({255, 240});

std::string will(int o) {
    return bytes({255, 251, o});
}
std::string wont(int o) {
    return bytes({255, 252, o});
}
std::string do_(int o) {
    return bytes({255, 253, o});
}
std::string dont(int o) {
    return bytes({255, 254, o});
}
std::string sb(int o, const std::string& payload) {
    return bytes({255, 250, o}) + payload + kIacSe;
}

const std::string kNaws80x24 = bytes({255, 250, 31, 0, 80, 0, 22, 255, 240});
const std::string kTtypeSend = sb(24, bytes({1}));

std::string ttype_is(const std::string& name) {
    return sb(24, bytes({0}) + name);
}

const std::string kHello = "Core.Hello { \"client\": \"TALIVER\", \"version\": \"1.0\" }";
const std::string kSupports = "Core.Supports.Set [ \"Char 1\", \"Char.Vitals 1\" ]";

using TelnetTest = GameLinkTest;

}  // namespace

TEST_F(TelnetTest, EveryNegotiationIsAnsweredByteForByte) {
    struct Case {
        const char* what;
        std::string from_game;
        std::string answer;
        bool mccp = true;
        bool gmcp = true;
    };
    const Case cases[] = {
        {"WILL ECHO", will(1), do_(1)},
        {"WILL ECHO twice", will(1) + will(1), do_(1)},
        {"WILL then WONT ECHO", will(1) + wont(1), do_(1) + dont(1)},
        {"WONT ECHO while off", wont(1), ""},
        {"DO ECHO", do_(1), wont(1)},
        {"DONT ECHO", dont(1), ""},
        {"WILL SGA", will(3), dont(3)},
        {"WONT SGA", wont(3), ""},
        {"DO SGA", do_(3), will(3)},
        {"DO SGA twice", do_(3) + do_(3), will(3)},
        {"DO then DONT SGA", do_(3) + dont(3), will(3) + wont(3)},
        {"DONT SGA while off", dont(3), ""},
        {"WILL TTYPE", will(24), dont(24)},
        {"DO TTYPE", do_(24), will(24)},
        {"DO then DONT TTYPE", do_(24) + dont(24), will(24) + wont(24)},
        {"WONT TTYPE", wont(24), ""},
        {"DONT TTYPE while off", dont(24), ""},
        {"WILL EOR", will(25), do_(25)},
        {"WILL then WONT EOR", will(25) + wont(25), do_(25) + dont(25)},
        {"DO EOR", do_(25), wont(25)},
        {"DONT EOR", dont(25), ""},
        {"WILL NAWS", will(31), dont(31)},
        {"WONT NAWS", wont(31), ""},
        {"DO NAWS", do_(31), will(31) + kNaws80x24},
        {"DO NAWS twice sends the size again", do_(31) + do_(31),
         will(31) + kNaws80x24 + kNaws80x24},
        {"DO then DONT NAWS", do_(31) + dont(31), will(31) + kNaws80x24 + wont(31)},
        {"WILL MCCP2, allowed", will(86), do_(86)},
        {"WILL MCCP2 twice", will(86) + will(86), do_(86)},
        {"WILL MCCP2, not allowed", will(86), dont(86), false},
        {"WILL then WONT MCCP2", will(86) + wont(86), do_(86) + dont(86)},
        {"DO MCCP2", do_(86), wont(86)},
        {"DONT MCCP2", dont(86), ""},
        {"WILL GMCP, allowed", will(201), do_(201) + sb(201, kHello) + sb(201, kSupports)},
        {"WILL GMCP twice", will(201) + will(201), do_(201) + sb(201, kHello) + sb(201, kSupports)},
        {"WILL GMCP, not allowed", will(201), dont(201), true, false},
        {"WILL then WONT GMCP", will(201) + wont(201),
         do_(201) + sb(201, kHello) + sb(201, kSupports) + dont(201)},
        {"DO GMCP", do_(201), wont(201)},
        {"DONT GMCP", dont(201), ""},
        {"WILL unknown", will(42), dont(42)},
        {"WILL unknown twice is refused twice", will(42) + will(42), dont(42) + dont(42)},
        {"DO unknown", do_(0), wont(0)},
        {"DO option 255", do_(255), wont(255)},
        {"WONT unknown", wont(42), ""},
        {"DONT unknown", dont(42), ""},
    };
    for (const Case& c : cases) {
        start_visit();
        server.mccp = c.mccp;
        server.gmcp = c.gmcp;
        feed(c.from_game);
        EXPECT_EQ(game_got(), c.answer) << c.what;
        EXPECT_FALSE(game_send.game_gone) << c.what;
    }
}

TEST_F(TelnetTest, WithoutAServerNeitherMccpNorGmcpNorMsdpIsAgreed) {
    set_current_server(nullptr);
    feed(will(86) + will(201) + will(69) + do_(24) + kTtypeSend);
    EXPECT_EQ(game_got(), dont(86) + dont(201) + dont(69) + will(24) + ttype_is("TALIVER"));
}

TEST_F(TelnetTest, TheWindowSizeIsTheOutputRegion) {
    struct Case {
        int width, height;
        std::string size;
    };
    const Case cases[] = {
        {80, 24, kNaws80x24},
        {132, 50, bytes({255, 250, 31, 0, 132, 0, 48, 255, 240})},
        {40, 16, bytes({255, 250, 31, 0, 40, 0, 14, 255, 240})},
        {200, 100, bytes({255, 250, 31, 0, 200, 0, 98, 255, 240})},
    };
    for (const Case& c : cases) {
        start_visit(c.width, c.height);
        feed(do_(31));
        EXPECT_EQ(game_got(), will(31) + c.size) << c.width << "x" << c.height;
    }
}

TEST_F(TelnetTest, EchoFollowsTheGame) {
    feed(will(1));
    EXPECT_TRUE(server_echo());
    EXPECT_TRUE(render_requests.screen_dirty);
    EXPECT_TRUE(password_mode());

    render_requests_reset();
    feed(wont(1));
    EXPECT_FALSE(server_echo());
    EXPECT_TRUE(render_requests.screen_dirty);

    // DO ECHO asks the door to echo, which it refuses; the game's echo is untouched.
    feed(will(1) + do_(1));
    EXPECT_TRUE(server_echo());
    game_got();
}

TEST_F(TelnetTest, TheTerminalTypeCycle) {
    struct Case {
        const char* term_type;
        const char* first;
    };
    const Case cases[] = {{"", "TALIVER"}, {"xterm-256color", "xterm-256color"}};
    for (const Case& c : cases) {
        start_visit();
        copy_name(server.term_type, c.term_type);
        feed(do_(24));
        EXPECT_EQ(game_got(), will(24));
        const char* expected[] = {c.first, "ANSI", "MTTS 1", "MTTS 1", c.first, "ANSI"};
        for (const char* name : expected) {
            feed(kTtypeSend);
            EXPECT_EQ(game_got(), ttype_is(name)) << c.term_type;
        }
    }
}

TEST_F(TelnetTest, TerminalTypeRequestsThatGetNoAnswer) {
    // Before DO TTYPE.
    feed(kTtypeSend);
    EXPECT_EQ(game_got(), "");

    feed(do_(24));
    EXPECT_EQ(game_got(), will(24));
    // No SEND byte, or IS instead of SEND.
    feed(sb(24, "") + sb(24, bytes({0})) + sb(24, bytes({0})) + sb(24, bytes({2})));
    EXPECT_EQ(game_got(), "");
    // Still the first name: those did not move the cycle.
    feed(kTtypeSend);
    EXPECT_EQ(game_got(), ttype_is("TALIVER"));

    // A repeated DO does not restart the cycle.
    feed(do_(24) + kTtypeSend);
    EXPECT_EQ(game_got(), ttype_is("ANSI"));

    // After DONT nothing is answered; a new DO starts again from the first name.
    feed(dont(24) + kTtypeSend);
    EXPECT_EQ(game_got(), wont(24));
    feed(do_(24) + kTtypeSend);
    EXPECT_EQ(game_got(), will(24) + ttype_is("TALIVER"));
}

TEST_F(TelnetTest, GmcpMessagesReachTheVitalsTableOnlyWhenAgreed) {
    const std::string vitals_message = sb(201, R"(Char.Vitals { "hp": 95, "mp": "40" })");
    feed(vitals_message);
    EXPECT_EQ(vitals.count, 0);

    feed(will(201));
    game_got();
    feed(vitals_message + sb(201, R"(Char.MaxStats { "maxhp": 100 })"));
    ASSERT_EQ(vitals.count, 3);
    EXPECT_STREQ(vitals_value("hp"), "95");
    EXPECT_STREQ(vitals_value("mp"), "40");
    EXPECT_STREQ(vitals_value("maxhp"), "100");

    // A 255 inside the message arrives doubled and is stored once (as '?').
    feed(sb(201, "Char.Vitals { \"hp\": \"a" + bytes({255, 255}) + "b\" }"));
    EXPECT_STREQ(vitals_value("hp"), "a?b");

    // After WONT GMCP the messages are ignored again.
    feed(wont(201) + sb(201, R"(Char.Vitals { "hp": 1 })"));
    EXPECT_STREQ(vitals_value("hp"), "a?b");
    EXPECT_EQ(screen_text(), "");
}

TEST_F(TelnetTest, EscapedAndStrayCommandBytesInText) {
    struct Case {
        const char* what;
        std::string from_game;
        std::string shown;
        uint32_t text_count;
    };
    const Case cases[] = {
        {"IAC IAC is one 255, not counted", "a" + bytes({255, 255}) + "b",
         "a\xff"
         "b",
         2},
        {"IAC NUL", "a" + bytes({255, 0}) + "b", "ab", 2},
        {"IAC and a letter", "a" + bytes({255, 'x'}) + "b", "ab", 2},
        {"IAC 238", "a" + bytes({255, 238}) + "b", "ab", 2},
        {"IAC SE outside a subnegotiation", "a" + bytes({255, 240}) + "b", "ab", 2},
        {"IAC NOP", "a" + bytes({255, 241}) + "b", "ab", 2},
        {"IAC DM", "a" + bytes({255, 242}) + "b", "ab", 2},
        {"IAC BRK", "a" + bytes({255, 243}) + "b", "ab", 2},
        {"IAC IP", "a" + bytes({255, 244}) + "b", "ab", 2},
        {"IAC AO", "a" + bytes({255, 245}) + "b", "ab", 2},
        {"IAC EC", "a" + bytes({255, 247}) + "b", "ab", 2},
        {"IAC EL", "a" + bytes({255, 248}) + "b", "ab", 2},
        {"a finished subnegotiation", "a" + sb(99, "xyz") + "b", "ab", 2},
        {"a subnegotiation broken by IAC and a letter",
         "a" + bytes({255, 250, 99}) + "xy" + bytes({255, 'z'}) + "b", "ab", 2},
        {"a subnegotiation holding an escaped 255", "a" + sb(99, bytes({255, 255})) + "b", "ab", 2},
    };
    for (const Case& c : cases) {
        start_visit();
        server.charset = Charset::Cp437;
        feed(c.from_game);
        EXPECT_EQ(screen_text(), c.shown) << c.what;
        EXPECT_EQ(telnet.text_count, c.text_count) << c.what;
        EXPECT_EQ(telnet.state, TelnetState::Data) << c.what;
        EXPECT_EQ(game_got(), "") << c.what;
    }
}

TEST_F(TelnetTest, AnInterruptedSubnegotiationIsLostAndTheCommandActs) {
    feed(will(201));
    game_got();
    feed(bytes({255, 250, 201}) + R"(Char.Vitals { "hp": 1 })" + will(1) + "ok");
    EXPECT_EQ(vitals.count, 0);
    EXPECT_EQ(game_got(), do_(1));
    EXPECT_TRUE(server_echo());
    EXPECT_EQ(screen_text(), "ok");

    // IAC SB inside a subnegotiation starts a new one.
    feed(bytes({255, 250, 201}) + "Char.Vi" + sb(201, R"(Char.Vitals { "hp": 2 })"));
    EXPECT_STREQ(vitals_value("hp"), "2");
    EXPECT_EQ(vitals.count, 1);
}

TEST_F(TelnetTest, AreYouThere) {
    feed("a" + bytes({255, 246}) + "b");
    EXPECT_EQ(game_got(), "YES\r\n");
    EXPECT_EQ(screen_text(), "ab");
}

TEST_F(TelnetTest, EndOfPrompt) {
    struct Case {
        const char* what;
        std::string text;
        int command;
        bool prompt_pending;
    };
    const Case cases[] = {
        {"GA after a prompt", "Name: ", 249, true},
        {"EOR after a prompt", "Name: ", 239, true},
        {"GA at the start of a line", "Welcome\r\n", 249, false},
        {"EOR at the start of a line", "", 239, false},
    };
    for (const Case& c : cases) {
        start_visit();
        feed(c.text);
        render_requests_reset();
        feed(bytes({255, c.command}));
        EXPECT_EQ(scrollback.prompt_pending, c.prompt_pending) << c.what;
        EXPECT_TRUE(render_requests.screen_dirty) << c.what;
    }
}

TEST_F(TelnetTest, DebugLinesOnlyWithDebugLogging) {
    const std::string conversation = will(1) + do_(24) + kTtypeSend + will(86) + sb(86, "");
    feed(conversation);
    game_got();
    EXPECT_EQ(log_text(), "");

    start_visit();
    turn_debug_log_on();
    feed(conversation);
    game_got();
    const std::string log = log_text();
    for (const char* line :
         {"telnet: got WILL 1\n", "telnet: sent DO 1\n", "telnet: got DO 24\n",
          "telnet: sent WILL 24\n", "telnet: terminal type TALIVER\n", "telnet: got WILL 86\n",
          "telnet: sent DO 86\n", "mccp2: compression on\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
    }
    EXPECT_TRUE(mccp.mccp_on);
}

TEST_F(TelnetTest, CompressionStartsOnlyAfterTheDoorAgreed) {
    feed(sb(86, ""));
    EXPECT_FALSE(mccp.mccp_on);

    server.mccp = false;
    feed(will(86) + sb(86, ""));
    EXPECT_FALSE(mccp.mccp_on);
    EXPECT_EQ(game_got(), dont(86));

    server.mccp = true;
    feed(will(86) + sb(86, ""));
    EXPECT_TRUE(mccp.mccp_on);
    EXPECT_EQ(game_got(), do_(86));
}

TEST_F(TelnetTest, ResetStartsTheVisitClean) {
    server.charset = Charset::Cp437;
    feed(will(1) + will(25) + will(86) + do_(3) + do_(24) + kTtypeSend + sb(86, ""));
    feed("Name: " + bytes({255, 249}));
    ASSERT_TRUE(scrollback.prompt_pending);
    scrollback_set_skip_next_lf(true);
    feed(bytes({255, 250, 201}) + "half");
    ASSERT_TRUE(mccp.mccp_on);
    game_got();

    telnet_reset();
    EXPECT_EQ(telnet.state, TelnetState::Data);
    EXPECT_EQ(telnet.text_count, 0u);
    EXPECT_EQ(telnet.ttype_cycle, 0);
    EXPECT_FALSE(server_echo());
    EXPECT_FALSE(mccp.mccp_on);
    EXPECT_FALSE(scrollback.prompt_pending);
    EXPECT_FALSE(scrollback.skip_next_lf);
    for (int o = 0; o < 256; ++o) {
        EXPECT_FALSE(telnet.game_option_on[o]) << o;
        EXPECT_FALSE(telnet.door_option_on[o]) << o;
    }
    // Everything is negotiated anew.
    feed(will(1) + do_(24) + kTtypeSend);
    EXPECT_EQ(game_got(), do_(1) + will(24) + ttype_is("TALIVER"));
}

// ---- A hostile game.

TEST_F(TelnetTest, AnEndlessSubnegotiationIsCutAndStillRead) {
    feed(will(201));
    game_got();
    feed(bytes({255, 250, 201}) + R"(Char.Vitals { "hp": 7, "junk": ")");
    const std::string junk(1 << 20, 'x');
    feed(junk);
    EXPECT_EQ(telnet.sb_length, kSbMostStored);
    EXPECT_EQ(telnet.state, TelnetState::Subneg);
    feed(kIacSe + "after");
    EXPECT_STREQ(vitals_value("hp"), "7");
    EXPECT_EQ(screen_text(), "after");
    EXPECT_EQ(telnet.text_count, 5u);
}

TEST_F(TelnetTest, BrokenGmcpOf64KilobytesChangesNothingElse) {
    feed(will(201));
    game_got();
    struct Case {
        const char* what;
        std::string body;
    };
    std::string nested = "Char.Vitals {";
    while (nested.size() < 70000) nested += R"("a": [{"b": ["\"]}", )";
    std::string unterminated = "Char.Vitals { \"hp";
    unterminated += std::string(70000, '\\');
    std::string control = "Char.Vitals { ";
    for (int i = 0; i < 70000; ++i) control += static_cast<char>(i % 255);
    const Case cases[] = {{"nested without end", nested},
                          {"escapes without end", unterminated},
                          {"every byte", control}};
    for (const Case& c : cases) {
        feed(bytes({255, 250, 201}));
        for (unsigned char b : c.body) {
            telnet_feed(b);
            if (b == 255) telnet_feed(b);
        }
        feed(kIacSe);
        EXPECT_EQ(telnet.state, TelnetState::Data) << c.what;
    }
    feed("still here");
    EXPECT_EQ(screen_text(), "still here");
    EXPECT_LE(vitals.count, kMaxVitals);
}

TEST_F(TelnetTest, AnIacStormLeavesTheEngineWorking) {
    // Real waits: the reader may fall behind the door's answers for a moment.
    clock_use_real();
    // A reader on the game's end, so the door's many answers never back up.
    SocketTap game(pair[1]);
    const int kinds[] = {255, 255, 255, 251, 252, 253, 254, 250, 240,
                         249, 246, 24,  31,  86,  201, 1,   'a', 0};
    uint32_t seed = 12345;
    std::string storm;
    for (int i = 0; i < 400000; ++i) {
        seed = seed * 1103515245u + 12345u;
        storm += static_cast<char>(kinds[(seed >> 16) % (sizeof kinds / sizeof kinds[0])]);
    }
    feed_block(storm);
    telnet_reset();
    feed("\r\ncalm");
    EXPECT_FALSE(game_send.game_gone);
    EXPECT_EQ(all_lines().back(), "calm");
    EXPECT_TRUE(game.wait_for_size(1)) << "the door answered nothing";
}
