// MSDP vitals: what the door asks for, how the game's VAR/VAL messages fill
// the vitals table (through the telnet engine, in blocks split anywhere),
// the status line they give, GMCP taking precedence, and hostile messages.
#include "game/msdp.h"

#include <string>
#include <utility>
#include <vector>

#include "game/game_link_fixture.h"
#include "terminal/render_requests.h"
#include "terminal/renderer.h"
#include "terminal/renderer_fixture.h"

namespace {

using Vitals = std::vector<std::pair<std::string, std::string>>;

// The MSDP marker bytes: VAR starts a name, VAL starts a value, and the two open/close pairs
// bracket tables and arrays, which the cases below use to test nesting.
const std::string kVar = "\x01";
const std::string kVal = "\x02";
const std::string kTableOpen = "\x03";
const std::string kTableClose = "\x04";
const std::string kArrayOpen = "\x05";
const std::string kArrayClose = "\x06";

// Builds one pair as VAR name VAL value with no terminator, so the value runs until the next
// marker or the end of the subnegotiation.
std::string variable(const std::string& name, const std::string& value) {
    return kVar + name + kVal + value;
}

// An MSDP subnegotiation with its payload's 255s doubled.
std::string msdp(const std::string& payload) {
    std::string escaped;
    for (char c : payload) {
        escaped += c;
        // Doubling 255 keeps a payload byte from being read as IAC; the "255 becomes '?'" case
        // expects five stored characters from five payload bytes, so the doubled pair reaches the
        // table as one byte.
        if (c == '\xff') escaped += c;
    }
    // Wraps the payload as IAC SB 69 ... IAC SE, 69 being the option the door agrees to in
    // agree().
    return bytes({255, 250, 69}) + escaped + bytes({255, 240});
}

const std::string kWillMsdp = bytes({255, 251, 69});
// The door's answer to WILL MSDP is DO MSDP followed by this one REPORT request: the first VAR/VAL
// pair names REPORT and each further VAL adds one more variable, ten in all.
const std::string kReport =
    msdp(variable("REPORT", "HEALTH") + kVal + "HEALTH_MAX" + kVal + "MANA" + kVal + "MANA_MAX" +
         kVal + "MOVEMENT" + kVal + "MOVEMENT_MAX" + kVal + "EXPERIENCE" + kVal + "EXPERIENCE_MAX" +
         kVal + "EXPERIENCE_TNL" + kVal + "EXPERIENCE_TNL_MAX");

// Copies the first count entries of the global vitals table, in stored order, so a case can
// compare the whole table, order included.
Vitals table_now() {
    Vitals now;
    for (int i = 0; i < vitals.count; ++i) {
        now.emplace_back(vitals.entries[i].name, vitals.entries[i].value);
    }
    return now;
}

class MsdpTest : public GameLinkTest {
   protected:
    // The game offers MSDP and the door agrees; what it sent is read away.
    void agree() {
        feed_block(kWillMsdp);
        // An ASSERT inside a helper returns only from agree(), so a caller keeps running after a
        // failed agreement.
        ASSERT_EQ(game_got(), bytes({255, 253, 69}) + kReport);
    }
};

}  // namespace

TEST_F(MsdpTest, TheDoorAgreesAndAsksForTheVitalsByteForByte) {
    struct Case {
        const char* what;
        bool allowed;
        std::string from_game;
        std::string answer;
    };
    // Each case starts a fresh visit; a second WILL gets no second answer, a refused offer gets
    // DONT with no REPORT, and DO MSDP is answered WONT.
    const Case cases[] = {
        {"WILL MSDP", true, kWillMsdp, bytes({255, 253, 69}) + kReport},
        {"WILL MSDP twice", true, kWillMsdp + kWillMsdp, bytes({255, 253, 69}) + kReport},
        {"WILL MSDP with MSDP=no", false, kWillMsdp, bytes({255, 254, 69})},
        {"WILL then WONT MSDP", true, kWillMsdp + bytes({255, 252, 69}),
         bytes({255, 253, 69}) + kReport + bytes({255, 254, 69})},
        {"DO MSDP", true, bytes({255, 253, 69}), bytes({255, 252, 69})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_visit();
        // Set before the offer arrives, since it decides whether the door answers DO or DONT.
        server.msdp = c.allowed;
        feed_block(c.from_game);
        EXPECT_EQ(game_got(), c.answer);
    }
}

TEST_F(MsdpTest, VariablesFillTheVitalsTableUnderTheStatusLinesNames) {
    struct Case {
        const char* what;
        std::string payload;
        Vitals stored;
    };
    // 10,000 bytes, to show that only the first 23 bytes of a value are stored.
    const std::string big(10000, '9');
    // Stored names are the status line's short names, HEALTH as hp, HEALTH_MAX as maxhp and so on;
    // names match in any case but only whole, so HEALTHY is not taken; a VAR with no VAL stores
    // nothing; a table or array value is skipped whole, and an open with no close swallows the
    // rest of the message.
    const Case cases[] = {
        {"one pair", variable("HEALTH", "95"), {{"hp", "95"}}},
        {"every vital asked for",
         variable("HEALTH", "1") + variable("HEALTH_MAX", "2") + variable("MANA", "3") +
             variable("MANA_MAX", "4") + variable("MOVEMENT", "5") + variable("MOVEMENT_MAX", "6") +
             variable("EXPERIENCE", "7") + variable("EXPERIENCE_MAX", "8") +
             variable("EXPERIENCE_TNL", "9") + variable("EXPERIENCE_TNL_MAX", "10"),
         {{"hp", "1"},
          {"maxhp", "2"},
          {"mp", "3"},
          {"maxmp", "4"},
          {"mv", "5"},
          {"maxmv", "6"},
          {"xp", "7"},
          {"maxxp", "8"},
          {"nl", "9"},
          {"maxnl", "10"}}},
        {"names in any case", variable("health", "7"), {{"hp", "7"}}},
        {"other variables are left alone",
         variable("ROOM_NAME", "The Inn") + variable("MANA", "3") + variable("HEALTHY", "1"),
         {{"mp", "3"}}},
        {"an empty value", variable("HEALTH", ""), {{"hp", ""}}},
        {"a VAR without VAL", kVar + "HEALTH" + variable("MANA", "4"), {{"mp", "4"}}},
        {"a VAR without VAL at the end", variable("MANA", "4") + kVar + "HEALTH", {{"mp", "4"}}},
        {"a VAL without VAR", kVal + "5" + variable("MANA", "4"), {{"mp", "4"}}},
        {"a later value replaces the first",
         variable("HEALTH", "1") + variable("HEALTH", "2"),
         {{"hp", "2"}}},
        {"of several VALs the last counts", variable("HEALTH", "1") + kVal + "2", {{"hp", "2"}}},
        {"a table as the value is passed over",
         variable("HEALTH", kTableOpen + variable("A", "1") + kTableClose) + variable("MANA", "2"),
         {{"mp", "2"}}},
        {"an array as the value is passed over",
         variable("HEALTH", kArrayOpen + kVal + "1" + kVal + "2" + kArrayClose) +
             variable("MANA", "3"),
         {{"mp", "3"}}},
        {"nested tables and arrays",
         variable("ROOM",
                  kTableOpen + variable("EXITS", kTableOpen + variable("n", "1") + kTableClose) +
                      variable("LIST", kArrayOpen + kVal + kTableOpen + kTableClose + kArrayClose) +
                      kTableClose) +
             variable("MOVEMENT", "80"),
         {{"mv", "80"}}},
        {"a vital inside a table is not taken",
         variable("CHARACTER", kTableOpen + variable("HEALTH", "1") + kTableClose),
         {}},
        {"a close without its open",
         variable("HEALTH", "5") + kTableClose + variable("MANA", "6"),
         {{"hp", "5"}, {"mp", "6"}}},
        {"an open without its close hides the rest",
         variable("HEALTH", "5") + variable("X", kArrayOpen + variable("MANA", "6")),
         {{"hp", "5"}}},
        {"a value of 10,000 bytes is cut", variable("HEALTH", big), {{"hp", big.substr(0, 23)}}},
        {"a name too long to be one the door knows",
         variable("HEALTH" + std::string(40, 'X'), "1") + variable("MANA", "2"),
         {{"mp", "2"}}},
        {"bytes outside ASCII, 255 included, become '?'",
         variable("HEALTH",
                  "\xc3\xa9\xff"
                  "5\x7f"),
         {{"hp", "???5?"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_visit();
        agree();
        const std::string message = msdp(c.payload);
        // Whole, then split at every byte: the same table each time.
        for (size_t split = 0; split <= message.size(); ++split) {
            // Clearing the table before each run keeps a value left by the previous split from
            // making the check pass.
            vitals_reset();
            feed_block(message.substr(0, split));
            feed_block(message.substr(split));
            ASSERT_EQ(table_now(), c.stored) << "split at " << split;
        }
        // No MSDP message, whole or split, makes the door send anything back.
        EXPECT_EQ(game_got(), "");
    }
}

TEST_F(MsdpTest, TheStatusLineShowsTheVitals) {
    agree();
    feed_block(msdp(variable("HEALTH", "50") + variable("HEALTH_MAX", "100") +
                    variable("MANA", "30") + variable("MOVEMENT", "80") +
                    variable("MOVEMENT_MAX", "100")));
    // Storing a vital marks the screen dirty so the status line is redrawn.
    EXPECT_TRUE(render_requests.screen_dirty);
    render_screen();
    std::string status = frame_text(22, 0, 64);
    // Trailing spaces are trimmed; the expected line shows MP without a maximum because no
    // MANA_MAX was sent.
    status.erase(status.find_last_not_of(' ') + 1);
    EXPECT_EQ(status, " HP 50/100  MP 30  MV 80/100");
}

TEST_F(MsdpTest, MessagesCountOnlyOnceAgreed) {
    const std::string message = msdp(variable("HEALTH", "5"));
    // Without a WILL MSDP first, the subnegotiation stores nothing.
    feed_block(message);
    EXPECT_EQ(vitals.count, 0) << "before WILL";

    server.msdp = false;
    // Even following the offer, a refused MSDP message is not stored.
    feed_block(kWillMsdp + message);
    EXPECT_EQ(vitals.count, 0) << "refused";
    EXPECT_EQ(game_got(), bytes({255, 254, 69}));
}

TEST_F(MsdpTest, GmcpVitalsTakePrecedence) {
    const std::string will_gmcp = bytes({255, 251, 201});
    const std::string gmcp_vitals =
        bytes({255, 250, 201}) + R"(Char.Vitals {"HP": 9, "Health": 9})" + bytes({255, 240});
    struct Case {
        const char* what;
        std::string stream;
        Vitals stored;
    };
    // GMCP Char.Vitals replaces the table with its own keys as given, after which MSDP pairs are
    // dropped; a GMCP message of another package leaves MSDP in charge.
    const Case cases[] = {
        {"GMCP after MSDP empties what MSDP stored",
         msdp(variable("HEALTH", "5") + variable("MANA", "3")) + gmcp_vitals,
         {{"HP", "9"}, {"Health", "9"}}},
        {"MSDP after GMCP is ignored",
         gmcp_vitals + msdp(variable("MANA", "3")),
         {{"HP", "9"}, {"Health", "9"}}},
        {"GMCP without vitals leaves MSDP's",
         bytes({255, 250, 201}) + R"(Room.Info {"num": 1})" + bytes({255, 240}) +
             msdp(variable("MANA", "3")),
         {{"mp", "3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_visit();
        agree();
        // WILL GMCP goes first so the GMCP messages in the stream are taken.
        feed_block(will_gmcp + c.stream);
        EXPECT_EQ(table_now(), c.stored);
    }
}

TEST_F(MsdpTest, MessagesAreLoggedOnlyWithDebugOn) {
    agree();
    feed_block(msdp(variable("HEALTH", "9")));
    // Without debug on, no log file is created at all.
    EXPECT_FALSE(folder.exists("taliver.log"));

    turn_debug_log_on();
    // Logged form: each pair as name=value after a space, tables as { ... }, array elements as
    // =value inside [ ], and bytes outside ASCII as '?'.
    feed_block(msdp(variable("HEALTH", "95") +
                    variable("ROOM", kTableOpen +
                                         variable("EXITS", kArrayOpen + kVal + "n" + kArrayClose) +
                                         kTableClose) +
                    variable("NAME", "\x80")));
    feed_block(msdp(variable("LONG", std::string(300, 'x'))));
    const std::string log = log_text();
    EXPECT_NE(log.find(": msdp: HEALTH=95 ROOM={ EXITS=[=n]} NAME=?\n"), std::string::npos) << log;
    // A 300-byte value is logged only up to its first 195 bytes.
    EXPECT_NE(log.find(": msdp: LONG=" + std::string(195, 'x') + "\n"), std::string::npos) << log;
}

// A megabyte of nesting, or of closes, is cut by the telnet engine to its
// 65,535-byte bound and read without storing anything; the next message
// is read as usual.
TEST_F(MsdpTest, AMegabyteOfNestingIsPassedOver) {
    // Two floods: table opens that never close, and array closes with no opens.
    for (const std::string& flood : {kTableOpen, kArrayClose}) {
        SCOPED_TRACE(static_cast<int>(flood[0]));
        start_visit();
        agree();
        // One VAR DEEP VAL, then flood bytes until the string reaches 1 << 20 bytes.
        std::string nested = kVar + "DEEP" + kVal;
        nested.reserve(1 << 20);
        while (nested.size() < (1u << 20)) nested += flood;
        // HEALTH sits in the cut message and is never stored; MANA in the next message is, and
        // "after" shows plain text still reaches the screen.
        feed_block(msdp(nested + variable("HEALTH", "1")) + msdp(variable("MANA", "2")) + "after");
        EXPECT_EQ(table_now(), (Vitals{{"mp", "2"}}));
        EXPECT_EQ(screen_text(), "after");
        // Nor does the flood end the connection to the game.
        EXPECT_FALSE(game_send.game_gone);
    }
}
