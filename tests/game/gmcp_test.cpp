#include "game/gmcp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "door/server_list.h"
#include "door/startup.h"
#include "game/connect.h"
#include "game/game_send.h"
#include "support/door_state.h"
#include "support/socket_tap.h"
#include "support/temp_folder.h"
#include "terminal/renderer.h"

namespace {

using Vitals = std::vector<std::pair<std::string, std::string>>;

Vitals table_now() {
    Vitals now;
    for (int i = 0; i < vitals.count; ++i)
        now.emplace_back(vitals.entries[i].name, vitals.entries[i].value);
    return now;
}

class GmcpTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_door_state();
        startup_set_exe_folder((folder.path() + "/").c_str());
    }
    void TearDown() override { reset_door_state(); }
    void turn_debug_log_on() {
        folder.write("taliver.ini", "[taliver]\nDebug=1\n");
        load_server_list();
        ASSERT_TRUE(server_list.debug_log);
    }
    TempFolder folder;
};

}  // namespace

TEST_F(GmcpTest, TheGreetingIsSentByteForByte) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    game_socket_set(pair[0]);

    gmcp_send_greeting();

    std::string hello = "Core.Hello { \"client\": \"TALIVER\", \"version\": \"1.0\" }";
    std::string supports = "Core.Supports.Set [ \"Char 1\", \"Char.Vitals 1\" ]";
    ASSERT_EQ(hello.size(), 52u);
    ASSERT_EQ(supports.size(), 47u);
    std::string expected =
        "\xff\xfa\xc9" + hello + "\xff\xf0" + "\xff\xfa\xc9" + supports + "\xff\xf0";
    EXPECT_EQ(read_now(pair[1]), expected);
    EXPECT_FALSE(game_send.game_gone);
    game_connection_reset();
    close(pair[0]);
    close(pair[1]);
}

TEST_F(GmcpTest, MessagesFillTheTable) {
    struct Case {
        const char* what;
        std::string message;
        Vitals expected;
    };
    const Case cases[] = {
        {"a number and a string",
         R"(Char.Vitals { "hp": 95, "mp": "40" })",
         {{"hp", "95"}, {"mp", "40"}}},
        {"lower-case package", R"(char.vitals {"hp":1})", {{"hp", "1"}}},
        {"maximums",
         R"(Char.MaxStats { "maxhp": 100, "maxmp": 50 })",
         {{"maxhp", "100"}, {"maxmp", "50"}}},
        {"any case, and a longer package name", R"(CHAR.VITALS.Extra {"mv":3})", {{"mv", "3"}}},
        {"another package is only logged", R"(Char.Status { "hp": 5 })", {}},
        {"no brace", "Char.Vitals 95", {}},
        {"nested object and array passed over",
         R"(Char.Vitals {"a": {"x": 1, "y": [1, {"z": 2}]}, "b": ["]", "}", 3], "hp": 7})",
         {{"hp", "7"}}},
        {"true, null and a negative number",
         R"(Char.Vitals {"alive": true, "pet": null, "xp": -25})",
         {{"alive", "true"}, {"pet", "null"}, {"xp", "-25"}}},
        {"values cut at 23, names at 19",
         R"(Char.Vitals {"abcdefghijklmnopqrstuvwxyz": "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "n": 123456789012345678901234567890})",
         {{"abcdefghijklmnopqrs", "ABCDEFGHIJKLMNOPQRSTUVW"}, {"n", "12345678901234567890123"}}},
        {"letters beyond ASCII become one '?' per byte",
         "Char.Vitals {\"name\": \"Jos\xc3\xa9\"}",
         {{"name", "Jos??"}}},
        {"backslash escapes",
         R"(Char.Vitals {"s": "a\"b\\c\nd\u00e9", "t\"q": 1})",
         {{"s", "a\"b\\cndu00e9"}, {"t\"q", "1"}}},
        {"control bytes in strings", "Char.Vitals {\"s\": \"a\tb\x01\x7f\"}", {{"s", "a?b??"}}},
        {"an empty bare value", R"(Char.Vitals {"hp":,"mp":5})", {{"hp", ""}, {"mp", "5"}}},
        {"DEL left out of a bare value",
         "Char.Vitals {\"hp\": 9\x7f"
         "9}",
         {{"hp", "99"}}},
        {"a bare value stops at a byte beyond ASCII",
         "Char.Vitals {\"hp\": 5\xc3\xa9, \"mp\": 2}",
         {{"hp", "5"}, {"mp", "2"}}},
        {"blanks, line ends and colons before a value",
         "Char.Vitals {\"hp\" :\r\n: \t5 }",
         {{"hp", "5"}}},
        {"stray text between members",
         R"(Char.Vitals {"hp": 5 junk, "mp": 6})",
         {{"hp", "5"}, {"mp", "6"}}},
        {"the object's end stops the loop", R"(Char.Vitals {"hp": 5} "mp": 6)", {{"hp", "5"}}},
        {"an unclosed string value", R"(Char.Vitals {"hp": "12)", {{"hp", "12"}}},
        {"a name at the very end", R"(Char.Vitals {"hp)", {{"hp", ""}}},
        {"an unclosed nested value ends the loop",
         R"(Char.Vitals {"hp": 1, "a": [1, 2, "mp": 3)",
         {{"hp", "1"}}},
        {"the first brace may come late", R"(Char.Vitals junk {"hp": 1})", {{"hp", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vitals_reset();
        gmcp_handle_message(c.message.c_str());
        EXPECT_EQ(table_now(), c.expected);
    }
}

TEST_F(GmcpTest, AStoredNameIsUpdatedAndKeepsItsFirstCase) {
    gmcp_handle_message(R"(Char.Vitals { "HP": 95, "mp": "40" })");
    gmcp_handle_message(R"(char.vitals { "hp": 90 })");
    EXPECT_EQ(table_now(), (Vitals{{"HP", "90"}, {"mp", "40"}}));
    EXPECT_STREQ(vitals_value("Hp"), "90");
    EXPECT_STREQ(vitals_value("MP"), "40");
    EXPECT_EQ(vitals_value("mv"), nullptr);
}

TEST_F(GmcpTest, A49thNameIsIgnoredWhileTheFirst48GoOnChanging) {
    for (int i = 0; i < kMaxVitals; ++i) {
        std::string name = "v" + std::to_string(i);
        vitals_set(name.c_str(), "1");
    }
    gmcp_handle_message(R"(Char.Vitals { "extra": 5, "v0": 2, "V47": 3 })");
    EXPECT_EQ(vitals.count, kMaxVitals);
    EXPECT_EQ(vitals_value("extra"), nullptr);
    EXPECT_STREQ(vitals_value("v0"), "2");
    EXPECT_STREQ(vitals_value("v47"), "3");
    EXPECT_STREQ(vitals.entries[47].name, "v47");
}

TEST_F(GmcpTest, TheStatusLineIsRedrawnAfterVitalsMessagesOnly) {
    struct Case {
        const char* message;
        bool dirty;
    };
    const Case cases[] = {
        {R"(Char.Vitals {"hp": 1})", true},
        {"Char.Vitals", true},
        {R"(Char.MaxStats {"a": [)", true},
        {R"(Room.Info {"hp": 1})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        render_requests_reset();
        gmcp_handle_message(c.message);
        EXPECT_EQ(render_requests.screen_dirty, c.dirty);
    }
}

TEST_F(GmcpTest, MessagesAreLoggedOnlyWithDebugOn) {
    gmcp_handle_message(R"(Room.Info {"num": 1})");
    EXPECT_FALSE(folder.exists("taliver.log"));

    turn_debug_log_on();
    gmcp_handle_message(R"(Room.Info {"num": 1})");
    std::string long_message = "Char.Vitals {\"s\": \"" + std::string(300, 'x') + "\"}";
    gmcp_handle_message(long_message.c_str());
    std::string log = folder.read("taliver.log");
    EXPECT_NE(log.find(": gmcp: Room.Info {\"num\": 1}\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": gmcp: " + long_message.substr(0, 200) + "\n"), std::string::npos) << log;
}

TEST_F(GmcpTest, ReadJsonStringStopsWhereTheStringEnds) {
    struct Case {
        std::string text;  // starts at the opening quotation mark
        size_t size;
        std::string stored;
        size_t end;  // offset of the returned position
    };
    const Case cases[] = {
        {R"("hp", 1)", 24, "hp", 4},
        {R"("abcdef"x)", 4, "abc", 8},
        {R"("ab\"cd"x)", 24, "ab\"cd", 8},
        {R"("unclosed)", 24, "unclosed", 9},
        {R"("end\)", 24, "end\\", 5},
        {R"("")", 24, "", 2},
        {R"("abc")", 1, "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        memset(out, 'Z', sizeof out);
        const char* end = read_json_string(c.text.c_str(), out, c.size);
        EXPECT_EQ(std::string(out), c.stored);
        EXPECT_EQ(static_cast<size_t>(end - c.text.c_str()), c.end);
    }
}

TEST_F(GmcpTest, BrokenJsonOf64KilobytesNeverBreaksTheTable) {
    // Deterministic noise built from the characters the scanner cares about.
    const char alphabet[] = "{}[]\":,\\ \t\r\nab19-\x7f\x80\xc3\xff";
    uint32_t seed = 12345;
    std::vector<std::string> messages;
    for (int round = 0; round < 40; ++round) {
        std::string message = round % 2 ? "Char.Vitals {" : "char.maxstats";
        while (message.size() < 65535) {
            seed = seed * 1103515245u + 12345u;
            message += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        messages.push_back(message);
    }
    messages.push_back("Char.Vitals {\"a\": " + std::string(65000, '['));
    messages.push_back("Char.Vitals {\"a\": \"" + std::string(65000, '\\'));
    messages.push_back("Char.Vitals {" + std::string(65000, '"'));
    for (const std::string& message : messages) gmcp_handle_message(message.c_str());

    ASSERT_LE(vitals.count, kMaxVitals);
    for (int i = 0; i < vitals.count; ++i) {
        EXPECT_LT(strnlen(vitals.entries[i].name, kVitalNameSize), kVitalNameSize);
        EXPECT_LT(strnlen(vitals.entries[i].value, kVitalValueSize), kVitalValueSize);
    }
}
