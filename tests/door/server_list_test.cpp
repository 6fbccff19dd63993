#include "door/server_list.h"

#include <gtest/gtest.h>

#include <string>

#include "door/startup.h"
#include "support/door_state.h"
#include "support/temp_folder.h"

namespace {

class ServerListTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_door_state();
        startup_set_exe_folder((folder.path() + "/").c_str());
    }
    void TearDown() override { reset_door_state(); }
    void load(const std::string& ini) {
        folder.write("taliver.ini", ini);
        load_server_list();
    }
    std::string log() const { return folder.read("taliver.log"); }
    TempFolder folder;
};

}  // namespace

TEST_F(ServerListTest, AMissingFileLeavesAnEmptyListAndIsLogged) {
    load_server_list();
    EXPECT_EQ(server_list.server_count, 0);
    EXPECT_EQ(server_list.idle_minutes, 60);
    EXPECT_FALSE(server_list.debug_log);
    EXPECT_NE(log().find("node 0 caller: can't open " + folder.path() + "/taliver.ini\n"),
              std::string::npos);
}

TEST_F(ServerListTest, ASectionWithOnlyAHostTakesTheDefaults) {
    load("[Alpha]\nHost=mud.example.org\n");
    ASSERT_EQ(server_list.server_count, 1);
    const ServerEntry& e = server_list.entries[0];
    EXPECT_STREQ(e.section, "Alpha");
    EXPECT_STREQ(e.name, "Alpha");
    EXPECT_STREQ(e.name_es, "");
    EXPECT_STREQ(e.host, "mud.example.org");
    EXPECT_STREQ(e.term_type, "");
    EXPECT_EQ(e.port, 23);
    EXPECT_EQ(e.charset, Charset::Utf8);
    EXPECT_TRUE(e.mccp);
    EXPECT_TRUE(e.gmcp);
    EXPECT_TRUE(e.msdp);
    EXPECT_FALSE(e.tls);
    EXPECT_TRUE(e.tls_verify);
}

TEST_F(ServerListTest, ReadsEveryServerKey) {
    load(
        "; a comment\r\n# another\r\n[ Beta ]\r\n  name = The Beta Game \r\nNameES=El Juego\r\n"
        "HOST=beta.example.org\r\nPort=4000\r\nTermType=vt100\r\nCharset=latin1\r\n"
        "MCCP=no\r\nGMCP=0\r\nMSDP=n\r\ntls=Yes\r\nTLSVERIFY=no\r\nUnknown=1\r\n"
        "no equals sign\r\n");
    ASSERT_EQ(server_list.server_count, 1);
    const ServerEntry& e = server_list.entries[0];
    EXPECT_STREQ(e.section, "Beta");
    EXPECT_STREQ(e.name, "The Beta Game");
    EXPECT_STREQ(e.name_es, "El Juego");
    EXPECT_STREQ(e.host, "beta.example.org");
    EXPECT_EQ(e.port, 4000);
    EXPECT_STREQ(e.term_type, "vt100");
    EXPECT_EQ(e.charset, Charset::Latin1);
    EXPECT_FALSE(e.mccp);
    EXPECT_FALSE(e.gmcp);
    EXPECT_FALSE(e.msdp);
    EXPECT_TRUE(e.tls);
    EXPECT_FALSE(e.tls_verify);
}

TEST_F(ServerListTest, SectionHeaderForms) {
    load("[ Alpha ]\nHost=a\n[Bravo\nHost=b\n[]\nHost=c\n[Charlie] trailing\nHost=d\n");
    ASSERT_EQ(server_list.server_count, 4);
    EXPECT_STREQ(server_list.entries[0].section, "Alpha");
    EXPECT_STREQ(server_list.entries[1].section, "Bravo");
    EXPECT_STREQ(server_list.entries[2].section, "");
    EXPECT_STREQ(server_list.entries[3].section, "Charlie");
}

TEST_F(ServerListTest, LongNamesAreCutToTheirFields) {
    std::string long_name(100, 'n');
    load("[" + long_name + "]\nHost=" + std::string(200, 'h') + "\n");
    ASSERT_EQ(server_list.server_count, 1);
    EXPECT_EQ(std::string(server_list.entries[0].section), std::string(39, 'n'));
    EXPECT_EQ(std::string(server_list.entries[0].name), std::string(63, 'n'));
    EXPECT_EQ(std::string(server_list.entries[0].host), std::string(127, 'h'));
}

TEST_F(ServerListTest, ValueRules) {
    struct Case {
        const char* key_line;
        int port;
        bool mccp;
        Charset charset;
    } cases[] = {
        {"MCCP=on", 23, false, Charset::Utf8},  // only the first character counts
        {"MCCP=", 23, false, Charset::Utf8},
        {"MCCP=True", 23, true, Charset::Utf8},
        {"MCCP=yes", 23, true, Charset::Utf8},
        {"Charset=utf-8", 23, true, Charset::Utf8},
        {"Charset=Latin-1", 23, true, Charset::Utf8},
        {"Charset=", 23, true, Charset::Utf8},
        {"Charset=LATIN1", 23, true, Charset::Latin1},
        {"Charset=cp437", 23, true, Charset::Cp437},
        {"Port=4000 ; the game's port", 4000, true, Charset::Utf8},
        {"Port=1", 1, true, Charset::Utf8},
        {"Port=65535", 65535, true, Charset::Utf8},
    };
    for (const Case& c : cases) {
        server_list_reset();
        load(std::string("[S]\nHost=h\n") + c.key_line + "\n");
        ASSERT_EQ(server_list.server_count, 1) << c.key_line;
        EXPECT_EQ(server_list.entries[0].port, c.port) << c.key_line;
        EXPECT_EQ(server_list.entries[0].mccp, c.mccp) << c.key_line;
        EXPECT_EQ(server_list.entries[0].charset, c.charset) << c.key_line;
    }
}

TEST_F(ServerListTest, UnusableEntriesAreDroppedWithALogLineAndTheRestKeepTheirOrder) {
    load(
        "[A]\nHost=a\n[NoHost]\nPort=23\n[Zero]\nHost=z\nPort=0\n[Big]\nHost=b\nPort=65536\n"
        "[Neg]\nHost=n\nPort=-23\n[Word]\nHost=w\nPort=telnet\n[B]\nHost=b\nPort=4000\n");
    ASSERT_EQ(server_list.server_count, 2);
    EXPECT_STREQ(server_list.entries[0].section, "A");
    EXPECT_STREQ(server_list.entries[1].section, "B");
    for (const char* name : {"NoHost", "Zero", "Big", "Neg", "Word"}) {
        EXPECT_NE(
            log().find(std::string("taliver.ini: [") + name + "] has no Host or a bad Port\n"),
            std::string::npos)
            << name;
    }
}

TEST_F(ServerListTest, GlobalSettings) {
    struct Case {
        std::string ini;
        int idle;
        bool debug;
    } cases[] = {
        {"Idle=30\nDebug=1\n[A]\nHost=a\n", 30, true},
        {"[A]\nHost=a\n[TALIVER]\nDebug=yes\nIdle=0\n", 0, true},
        {"[A]\nHost=a\nDebug=1\nIdle=5\n", 60, false},  // server sections hold no globals
        {"Idle=word\n", 0, false},
        {"Idle=-5\n", -5, false},
    };
    for (const Case& c : cases) {
        server_list_reset();
        load(c.ini);
        EXPECT_EQ(server_list.idle_minutes, c.idle) << c.ini;
        EXPECT_EQ(server_list.debug_log, c.debug) << c.ini;
    }
}

TEST_F(ServerListTest, After200SectionsFurtherSectionsAreGlobal) {
    std::string ini;
    for (int i = 0; i < 200; ++i) ini += "[S" + std::to_string(i) + "]\nPort=23\n";  // all dropped
    ini += "[Extra]\nHost=extra\nIdle=7\nDebug=t\n";
    load(ini);
    EXPECT_EQ(server_list.server_count, 0);
    EXPECT_EQ(server_list.idle_minutes, 7);
    EXPECT_TRUE(server_list.debug_log);
}

TEST_F(ServerListTest, FindServerIgnoresCaseAndTakesTheFirst) {
    load("[Alpha]\nHost=first\n[ALPHA]\nHost=second\n[Beta]\nHost=b\n");
    ASSERT_EQ(server_list.server_count, 3);
    ASSERT_NE(find_server("alpha"), nullptr);
    EXPECT_STREQ(find_server("alpha")->host, "first");
    EXPECT_EQ(find_server("gamma"), nullptr);
}

TEST_F(ServerListTest, AHeaderLongerThan255BytesIsReadInPieces) {
    // The rest of the header line is read as a setting: "Host=x" after 255 bytes.
    std::string header = "[" + std::string(254, 'a');
    load(header + "Host=tail\n");
    ASSERT_EQ(server_list.server_count, 1);
    EXPECT_STREQ(server_list.entries[0].host, "tail");
}

TEST_F(ServerListTest, BinaryNoiseNeverCrashes) {
    std::string noise;
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 37 + 11) % 256);
    load(noise);
    EXPECT_LE(server_list.server_count, kMaxServers);
}

TEST_F(ServerListTest, DisplayNameFollowsTheLanguage) {
    load("[A]\nHost=a\nName=English\nNameES=Español\n[B]\nHost=b\nName=Only\n");
    EXPECT_STREQ(display_name(server_list.entries[0]), "English");
    startup_set_spanish(true);
    EXPECT_STREQ(display_name(server_list.entries[0]), "Español");
    EXPECT_STREQ(display_name(server_list.entries[1]), "Only");
}
