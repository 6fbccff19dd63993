// The block paths of the game-text road (telnet_feed_block, and through it
// ansi_parser_feed_block and scrollback_feed_text) must leave exactly the
// state that feeding the same bytes one at a time leaves, wherever the
// blocks are cut.
#include <string>
#include <vector>

#include "game/game_link_fixture.h"
#include "support/script_server.h"
#include "terminal/charset.h"

namespace {

// Everything the road can change, written out so two runs compare at once.
std::string road_state(const std::string& answers) {
    std::string s;
    auto add = [&s](const void* data, size_t size) {
        s.append(static_cast<const char*>(data), size);
    };
    auto add_int = [&s](long v) { s += std::to_string(v) + ","; };
    for (int n = 0; n < scrollback.line_count; ++n)
        add(scrollback_line(n), kLineCells * sizeof(Cell));
    add_int(scrollback.line_count);
    add_int(scrollback.write_column);
    add_int(scrollback.view_offset);
    add_int(scrollback.prompt_pending);
    add_int(scrollback.skip_next_lf);
    add_int(scrollback.bell_pending);
    add_int(colour_state.foreground);
    add_int(colour_state.background);
    add_int(colour_state.bold);
    add_int(colour_state.reverse);
    add_int(static_cast<int>(ansi_parser.state));
    add(ansi_parser.csi_params, static_cast<size_t>(ansi_parser.csi_length));
    add_int(utf8_decoder.expected);
    add_int(static_cast<long>(utf8_decoder.value));
    add_int(static_cast<int>(telnet.state));
    add_int(telnet.pending_verb);
    add(telnet.sb_buffer, telnet.sb_length);
    add_int(static_cast<long>(telnet.sb_length));
    add_int(static_cast<long>(telnet.text_count));
    add_int(telnet.ttype_cycle);
    add_int(telnet.server_echo);
    add(telnet.game_option_on, sizeof telnet.game_option_on);
    add(telnet.door_option_on, sizeof telnet.door_option_on);
    add_int(mccp.mccp_on);
    for (int i = 0; i < vitals.count; ++i) {
        s += std::string(vitals.entries[i].name) + "=" + vitals.entries[i].value + ";";
    }
    add_int(render_requests.screen_dirty);
    return s + "|" + answers;
}

// Readable fragments of what games send, with every kind of byte the road
// treats specially.
const std::vector<std::string> kFragments = {
    "The torch flickers. ",
    "\r\n",
    "\n",
    "\r",
    "\t",
    "\b",
    "\x07",
    "\x7f",
    "\x01",
    "\x1b[1;31m",
    "\x1b[0m",
    "\x1b[38;5;196m",
    "\x1b[48;2;10;200;30m",
    "\x1b[K",
    "\x1b[2J",
    "\x1b[2J\x1b[2J\x1b[2J",
    "\n\n\n\n\n",
    "\r\n\r\n\r\n",
    "\r\r\n\n\r",
    std::string(40, '\0'),
    std::string("\0\x01\x1f\n\0\x0b\x0c\r\x7f\n\x1c", 11),
    "\x1b[5;10H",
    "\x1b]0;a title\x07",
    "\x1b]2;other\x1b\\",
    "\x1b(B",
    "\x1b"
    "7",
    "\x1b[" + std::string(100, '1') + "m",
    "\x1b[" + std::string(77, '0') + "31m",  // 79 parameter bytes: all kept
    "\x1b[" + std::string(78, '0') + "31m",  // 80: the 1 is cut off
    "\x1b[" + std::string(40, ';') + "31m",
    "\x1b[38:5:196m",
    "\x1b[;;1;;m",
    "\x1b[1;31;9999999m",
    "\x1b[?1;31m",
    "\x1b[31;1\r\nm",
    "caf\xc3\xa9 ",
    "\xe2\x80\x9cquoted\xe2\x80\x9d",
    "\xf0\x9f\x98\x80\xef\xb8\x8f",
    "\xe9t\xe9 ",
    "\xc3",
    "\xff\xff",
    "\xff\xf9",
    "\xff\xef",
    "\xff\xf1",
    "\xff\xfb\x01",
    "\xff\xfc\x01",
    "\xff\xfb\xc9",
    "\xff\xfd\x18",
    "\xff\xfa\x18\x01\xff\xf0",
    "\xff\xfa\xc9"
    "Char.Vitals {\"hp\":\"12\",\"maxhp\":\"40\"}\xff\xf0",
    "\xff\xfa\xc9"
    "Char.Vitals {\"mp\":\"1\xff\xff\"}\xff\xf0",
    "\xff\xfa\xc9"
    "broken\xff\xfb\x03",
    "<12hp 30mv> ",
    "Password: ",
    std::string(90, 'x'),
    "a long line of words that runs on well past the right edge of an eighty column "
    "screen so that the door has to wrap it at a blank ",
};

// A seeded mix of fragments and stray bytes.
std::string mix(uint32_t seed, size_t size) {
    uint32_t state = seed;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::string out;
    while (out.size() < size) {
        if (next() % 8 == 0) {
            out += static_cast<char>(next() % 256);
        } else {
            out += kFragments[next() % kFragments.size()];
        }
    }
    return out;
}

class BlockFeedTest : public GameLinkTest {
   protected:
    // The state after feeding every byte on its own through telnet_feed.
    std::string one_at_a_time(const std::string& data) {
        start_visit();
        feed(data);
        return road_state(game_got());
    }

    // The state after feeding the bytes in blocks cut at the given points.
    std::string in_blocks(const std::string& data, const std::vector<size_t>& cuts) {
        start_visit();
        size_t from = 0;
        for (size_t i = 0; i <= cuts.size(); ++i) {
            const size_t to = i < cuts.size() ? cuts[i] : data.size();
            const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + from;
            EXPECT_EQ(telnet_feed_block(p, to - from), to - from);
            from = to;
        }
        return road_state(game_got());
    }
};

TEST_F(BlockFeedTest, EveryFragmentGivesTheSameStateSplitAtEveryByte) {
    for (const std::string& fragment : kFragments) {
        const std::string data = "ab " + fragment + " cd" + fragment;
        const std::string expected = one_at_a_time(data);
        EXPECT_EQ(in_blocks(data, {}), expected) << "whole: " << fragment;
        for (size_t cut = 1; cut < data.size(); ++cut) {
            ASSERT_EQ(in_blocks(data, {cut}), expected) << "cut at " << cut << ": " << fragment;
        }
    }
}

TEST_F(BlockFeedTest, LongSeededMixesGiveTheSameStateInAnyBlocks) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        const std::string data = mix(seed, 20000);
        const std::string expected = one_at_a_time(data);
        std::vector<size_t> cuts;
        for (size_t at = seed * 7; at < data.size(); at += 1 + (at * 31 + seed) % 700) {
            cuts.push_back(at);
        }
        EXPECT_EQ(in_blocks(data, cuts), expected) << "seed " << seed;
        EXPECT_EQ(in_blocks(data, {}), expected) << "seed " << seed;
    }
}

// Floods of empty lines and of zero bytes, long enough to go round the ring,
// after text and a prompt, and with a sent line's line feed to swallow.
TEST_F(BlockFeedTest, LineFloodsGiveTheSameStateInAnyBlocks) {
    const std::string floods[] = {
        "text" + std::string(2100, '\n') + "after",
        "<12hp> \xff\xf9" + std::string(3000, '\0') + "\r\n" + std::string(500, '\0') + "x",
        std::string(1200, '\r') + "\r\n" + std::string(2600, '\n'),
        "\x1b[2J" + std::string(300, '\n') + "\x1b[2J\x1b[2J" + std::string(1000, '\x01') + "\n",
    };
    for (bool sent_line : {false, true}) {
        for (const std::string& data : floods) {
            SCOPED_TRACE(sent_line ? "after a sent line" : "as the game sent it");
            start_visit();
            scrollback_set_skip_next_lf(sent_line);
            feed(data);
            const std::string expected = road_state(game_got());
            for (const std::vector<size_t>& cuts :
                 {std::vector<size_t>{}, std::vector<size_t>{1, 4, 5, 700, 2099, 2100, 3004}}) {
                start_visit();
                scrollback_set_skip_next_lf(sent_line);
                size_t from = 0;
                for (size_t i = 0; i <= cuts.size(); ++i) {
                    const size_t to =
                        i < cuts.size() && cuts[i] < data.size() ? cuts[i] : data.size();
                    if (to < from) continue;
                    telnet_feed_block(reinterpret_cast<const uint8_t*>(data.data()) + from,
                                      to - from);
                    from = to;
                }
                EXPECT_EQ(road_state(game_got()), expected);
            }
        }
    }
}

TEST_F(BlockFeedTest, OverlongSubnegotiationIsCutTheSameWay) {
    const std::string data = "\xff\xfa\xc9" + std::string(70000, 'g') + "\xff\xf0tail";
    const std::string expected = one_at_a_time(data);
    EXPECT_EQ(in_blocks(data, {}), expected);
    EXPECT_EQ(in_blocks(data, {3, 65000, 65538, 70003}), expected);
}

// With compression, one byte per block is the reference: every byte then
// goes through each step on its own.
TEST_F(BlockFeedTest, CompressedStreamGivesTheSameStateInAnyBlocks) {
    Deflater game;
    std::string plain;
    for (int i = 0; i < 20; ++i) plain += "inside \x1b[32mgreen\x1b[0m text\r\n";
    plain += mix(9, 600);
    // One statement per piece: the pieces of one stream must be made in order.
    std::string data =
        "\xff\xfb\x56"
        "before \x1b[1mtext\r\n" +
        kMccpStart;
    data += game.compress(plain);
    data += game.finish(mix(8, 100));
    data += mix(10, 100);
    start_visit();
    for (char c : data) feed_block(std::string(1, c));
    const std::string expected = road_state(game_got());
    EXPECT_FALSE(mccp.mccp_on);
    EXPECT_GT(telnet.text_count, 20u * 28);  // the compressed text came through

    start_visit();
    feed_block(data);
    EXPECT_EQ(road_state(game_got()), expected);
    for (size_t cut = 1; cut < data.size(); ++cut) {
        start_visit();
        feed_block(data.substr(0, cut));
        feed_block(data.substr(cut));
        ASSERT_EQ(road_state(game_got()), expected) << "cut at " << cut;
    }
}

}  // namespace
