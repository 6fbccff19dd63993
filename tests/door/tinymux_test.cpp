// The whole door against a real game server that we did not write:
// Debian's TinyMUX, started on a free loopback port in a fresh folder. The
// caller sees its welcome screen, creates a character, talks, looks, asks
// for the window size the door reported, and quits.
#include "support/tinymux.h"

#include <gtest/gtest.h>

#include <string>

#include "support/door_harness.h"
#include "support/temp_folder.h"

namespace {

TEST(TinyMux, ACallerCreatesACharacterTalksLooksAndQuits) {
    TinyMux mux;
    ASSERT_EQ(mux.error(), "");

    DoorHarness door;
    door.write_ini("Debug=1\n[mux]\nName=TinyMUX\nHost=127.0.0.1\nCharset=LATIN1\nPort=" +
                   std::to_string(mux.port()) + "\n");
    door.start({"mux"});
    ASSERT_TRUE(door.wait_for_text("Welcome to TinyMUX")) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text("\"create <name> <password>\" creates a new character."))
        << door.screen_text();

    door.send("create Taliver s3cretpw\r");
    ASSERT_TRUE(door.wait_for_text("Welcome to the world of TinyMUX")) << door.screen_text();
    door.send("say Hello from the door\r");
    ASSERT_TRUE(door.wait_for_text("You say, \"Hello from the door\"")) << door.screen_text();
    door.send("look\r");
    ASSERT_TRUE(door.wait_for_screen([](const CallerScreen& s) {
        const std::string text = s.text();
        size_t said = text.find("You say, \"Hello from the door\"");
        return said != std::string::npos && text.find("Limbo", said) != std::string::npos;
    })) << door.screen_text();
    // Accented letters typed in CP437 go out in Latin-1 and come back.
    door.send(
        "say \xA5"
        "and\xA3 caf\x82\r");
    ASSERT_TRUE(door.wait_for_text("You say, \"Ñandú café\"")) << door.screen_text();
    // TinyMUX's colours, 24-bit ones included, in the PC palette.
    door.send("think [ansi(hr,Red)] [ansi(<#0000ff>/<#ffff00>,BlueOnYellow)]\r");
    ASSERT_TRUE(door.wait_for_text("Red BlueOnYellow")) << door.screen_text();
    int row = 0;
    while (row < 22 && door.row_text(row) != "Red BlueOnYellow") ++row;
    EXPECT_EQ(door.cell(row, 0).pc_attribute(), 12);    // bright red
    EXPECT_EQ(door.cell(row, 4).pc_attribute(), 0x61);  // blue on brown
    // The window size the door reported: the screen less the status and input lines.
    door.send("think [width(me)]x[height(me)]\r");
    ASSERT_TRUE(door.wait_for_text("80x22")) << door.screen_text();

    door.send("QUIT\r");
    ASSERT_TRUE(door.wait_for_text("[The game closed the connection.]")) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text("Press a key...")) << door.screen_text();
    door.send(" ");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);

    // The login line, which holds the password, is not kept.
    EXPECT_EQ(read_file(door.saves_folder() + "/Tester/mux.his"),
              "say Hello from the door\nlook\nsay \xA5"
              "and\xA3 caf\x82\n"
              "think [ansi(hr,Red)] [ansi(<#0000ff>/<#ffff00>,BlueOnYellow)]\n"
              "think [width(me)]x[height(me)]\nQUIT\n");
    const std::string log = door.log();
    EXPECT_NE(log.find("(game closed the connection)"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cretpw"), std::string::npos) << log;
}

}  // namespace
