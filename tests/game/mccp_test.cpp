#include "game/mccp.h"

#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "door/log.h"
#include "game/game_link_fixture.h"
#include "support/script_server.h"

namespace {

std::string will(int o) {
    return bytes({255, 251, o});
}
std::string do_(int o) {
    return bytes({255, 253, o});
}
std::string dont(int o) {
    return bytes({255, 254, o});
}

const std::string kWillMccp = will(86);
const std::string kDoMccp = do_(86);
const std::string kDontMccp = dont(86);
const std::string kCorruptHeader = "\xfe";  // a deflate block of type 3, which does not exist

const std::string kNoticeEnglish =
    "[The game's compressed data was damaged. If the text is garbled, quit and reconnect.]";
const std::string kNoticeSpanish =
    "[Datos comprimidos da\xa4"
    "ados. Si el texto sale mal, sal y vuelve a conectar.]";

// The text a whole stream of blocks leaves behind: what is shown, what the
// door answered and the vitals it stored.
struct Outcome {
    std::string screen;
    std::string answers;
    std::string vitals;
    bool mccp_on;
    uint32_t text_count;

    bool operator==(const Outcome& o) const {
        return screen == o.screen && answers == o.answers && vitals == o.vitals &&
               mccp_on == o.mccp_on && text_count == o.text_count;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "screen \"" << o.screen << "\" answers " << o.answers.size()
               << " bytes, vitals \"" << o.vitals << "\", mccp " << o.mccp_on << ", text "
               << o.text_count;
}

// Everything zlib can inflate from the start of a stream, with all the room
// it wants: what the door should have shown once these bytes have arrived.
std::string inflate_all(const std::string& compressed) {
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    unsigned char buffer[65536];
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        if (inflate(&stream, Z_SYNC_FLUSH) == Z_STREAM_ERROR) break;
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
    inflateEnd(&stream);
    return out;
}

// Game lines that differ from each other, as a MUD's do: they compress
// about 5 to 1.
std::string ordinary_lines(size_t size) {
    static const char* const kWords[] = {"the",    "goblin", "swings", "at",   "you",   "and",
                                         "misses", "a",      "cold",   "wind", "blows", "north",
                                         "gold",   "coins",  "lie",    "here"};
    uint32_t seed = 12345;
    std::string text;
    text.reserve(size + 100);
    while (text.size() < size) {
        for (int w = 0; w < 10; ++w) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            text += kWords[seed % 16];
            text += ' ';
        }
        text += std::to_string(seed % 100000) + "\r\n";
    }
    return text;
}

class MccpTest : public GameLinkTest {
   protected:
    Outcome outcome() {
        std::string stored;
        for (int i = 0; i < vitals.count; ++i) {
            stored += std::string(vitals.entries[i].name) + "=" + vitals.entries[i].value + ";";
        }
        return Outcome{screen_text(), game_got(), stored, mccp.mccp_on, telnet.text_count};
    }

    // Feeds blocks of at most 8192 bytes, as the play loop receives them.
    void feed_in_blocks(const std::string& data, size_t block = 8192) {
        for (size_t at = 0; at < data.size(); at += block) feed_block(data.substr(at, block));
    }
};

}  // namespace

TEST_F(MccpTest, CompressedTextIsInflatedWhereverTheStartFalls) {
    Deflater game;
    const std::string compressed = game.compress("inside\r\n");
    const std::string opening = kWillMccp + "before\r\n" + kMccpStart;

    // The start and the compressed bytes in one block: none of them reaches
    // the engine uninflated.
    feed_block(opening + compressed);
    EXPECT_EQ(screen_text(), "before|inside");
    EXPECT_EQ(telnet.text_count, 16u);
    EXPECT_TRUE(mccp.mccp_on);

    // The start as the last bytes of a block: the next block is compressed
    // from its first byte.
    start_visit();
    feed_block(opening);
    EXPECT_TRUE(mccp.mccp_on);
    EXPECT_EQ(screen_text(), "before");
    feed_block(compressed);
    EXPECT_EQ(screen_text(), "before|inside");
    EXPECT_EQ(game_got(), kDoMccp);
}

TEST_F(MccpTest, OneBlockThatInflatesFarPast8192BytesComesOutWholeAndInOrder) {
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 1500; ++i) {
        std::string line = "line " + std::to_string(i) + " " + std::string(60, '=');
        text += line + "\r\n";
        expected.push_back(line);
    }
    Deflater game;
    const std::string compressed = game.compress(text);
    ASSERT_LE(compressed.size(), 8192u);
    ASSERT_GT(text.size(), 10 * 8192u);

    feed_block(kWillMccp + kMccpStart);
    feed_block(compressed);
    EXPECT_EQ(telnet.text_count, text.size());
    std::vector<std::string> lines = all_lines();
    ASSERT_EQ(lines.size(), expected.size() + 1);
    lines.pop_back();
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(mccp.mccp_on);
}

TEST_F(MccpTest, EachBlockIsDrainedOfEverythingItInflatesTo) {
    // Highly compressed text: one input byte gives hundreds of output bytes,
    // so at many splits the inflater still holds output when the block's
    // input runs out.
    std::string text;
    for (int i = 0; i < 1500; ++i) text += std::string(78, static_cast<char>('a' + i % 7)) + "\r\n";
    Deflater game;
    const std::string stream = game.compress(text);
    for (size_t at = 1; at < stream.size(); ++at) {
        start_visit();
        feed_block(kWillMccp + kMccpStart);
        feed_block(stream.substr(0, at));
        EXPECT_EQ(telnet.text_count, inflate_all(stream.substr(0, at)).size()) << "split at " << at;
        feed_block(stream.substr(at));
        EXPECT_EQ(telnet.text_count, text.size()) << "split at " << at;
    }
}

TEST_F(MccpTest, PlainTextAfterTheEndOfTheStreamIsShownInTheSamePass) {
    for (bool debug : {false, true}) {
        start_visit();
        if (debug) turn_debug_log_on();
        Deflater game;
        feed_block(kWillMccp + kMccpStart + game.compress("inside\r\n"));
        feed_block(game.finish("last\r\n") + "after\r\n");
        EXPECT_EQ(screen_text(), "inside|last|after") << debug;
        EXPECT_FALSE(mccp.mccp_on) << debug;
        EXPECT_FALSE(telnet.game_option_on[86]) << debug;
        const bool logged =
            log_text().find("mccp2: compression ended by the game\n") != std::string::npos;
        EXPECT_EQ(logged, debug);
        EXPECT_EQ(game_got(), kDoMccp) << debug;
        folder.write("taliver.log", "");
    }
}

TEST_F(MccpTest, DamagedDataTurnsCompressionOffAndTellsEveryone) {
    struct Case {
        bool spanish;
        bool debug;
        const std::string& notice;
    };
    const Case cases[] = {{false, false, kNoticeEnglish}, {true, true, kNoticeSpanish}};
    for (const Case& c : cases) {
        start_visit();
        startup_set_spanish(c.spanish);
        if (c.debug) turn_debug_log_on();
        Deflater game;
        feed_block(kWillMccp + kMccpStart + game.compress("good\r\n") + kCorruptHeader +
                   "plain\r\n");

        EXPECT_EQ(game_got(), kDoMccp + kDontMccp);
        EXPECT_FALSE(mccp.mccp_on);
        EXPECT_FALSE(telnet.game_option_on[86]);
        const std::string log = log_text();
        EXPECT_NE(log.find("mccp2: bad data (invalid block type), compression off\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("telnet: sent DONT 86\n") != std::string::npos, c.debug) << log;

        // The notice may wrap; the rest of the block follows as plain bytes.
        std::string joined;
        for (const std::string& line : all_lines()) joined += line + " ";
        EXPECT_EQ(joined, "good " + c.notice + " plain  ");
        EXPECT_EQ(scrollback_line(1)[0].attribute, 12);

        // Compression stays off until the game offers it anew.
        feed_block(kMccpStart + "text");
        EXPECT_FALSE(mccp.mccp_on);
        EXPECT_EQ(all_lines().back(), "text");
        folder.write("taliver.log", "");
    }
}

TEST_F(MccpTest, ANewOfferAfterTheEndStartsANewStream) {
    Deflater first;
    feed_block(kWillMccp + kMccpStart + first.compress("one\r\n"));
    feed_block(first.finish("two\r\n"));
    EXPECT_FALSE(mccp.mccp_on);
    // A start without a new agreement is only a subnegotiation to ignore.
    feed_block(kMccpStart);
    EXPECT_FALSE(mccp.mccp_on);

    Deflater second;
    feed_block(kWillMccp + kMccpStart + second.compress("three\r\n"));
    EXPECT_TRUE(mccp.mccp_on);
    feed_block(second.finish("four\r\n") + "five\r\n");
    EXPECT_EQ(screen_text(), "one|two|three|four|five");
    EXPECT_EQ(game_got(), kDoMccp + kDoMccp);
}

TEST_F(MccpTest, EverySplitOfTheStreamGivesTheSameResult) {
    // Plain text and negotiation, a compressed stream carrying telnet
    // commands and GMCP, its end with plain text behind it in the same
    // write, a second stream, then damaged data and plain text again.
    Deflater first;
    std::string session =
        "Welcome\r\n" + kWillMccp + will(201) + will(1) + "\x1b[1;31mred\x1b[0m\r\n" + kMccpStart;
    session += first.compress("Name: " + bytes({255, 249}));
    session +=
        first.compress(bytes({255, 250, 201}) + "Char.Vitals { \"hp\": 42 }" + bytes({255, 240}));
    session += first.compress("cafe\xc3\xa9\r\n");
    session +=
        first.finish("end " + bytes({255, 255}) + "\r\n") + "plain\r\n" + kWillMccp + kMccpStart;
    Deflater second;
    session += second.compress("again\r\n" + bytes({255, 252, 1}));
    session += kCorruptHeader + "after\r\n";

    feed_block(session);
    const Outcome whole = outcome();
    ASSERT_EQ(whole.vitals, "hp=42;");
    ASSERT_FALSE(whole.mccp_on);
    ASSERT_NE(whole.screen.find("again"), std::string::npos);
    ASSERT_NE(whole.screen.find("after"), std::string::npos);

    for (size_t at = 1; at < session.size(); ++at) {
        start_visit();
        feed_block(session.substr(0, at));
        feed_block(session.substr(at));
        EXPECT_EQ(outcome(), whole) << "split at " << at;
    }
    start_visit();
    feed_in_blocks(session, 1);
    EXPECT_EQ(outcome(), whole) << "one byte per block";
}

TEST_F(MccpTest, ATruncatedStreamShowsWhatArrivedAndStopsCleanly) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "row " + std::to_string(i) + "\r\n";
    Deflater game;
    const std::string stream = game.finish(text);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        start_visit();
        server.charset = Charset::Cp437;
        feed_block(kWillMccp + kMccpStart + stream.substr(0, cut));
        EXPECT_TRUE(mccp.mccp_on) << cut;
        ASSERT_LE(telnet.text_count, text.size()) << cut;
        // The lines of the text that arrived, as the scrollback keeps them.
        std::vector<std::string> expected;
        std::string arrived = text.substr(0, telnet.text_count);
        for (size_t at = 0;;) {
            size_t end = arrived.find("\r\n", at);
            std::string line =
                arrived.substr(at, end == std::string::npos ? std::string::npos : end - at);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
            expected.push_back(line);
            if (end == std::string::npos) break;
            at = end + 2;
        }
        EXPECT_EQ(all_lines(), expected) << cut;
        mccp_stop();
        EXPECT_FALSE(mccp.mccp_on) << cut;
        mccp_stop();
    }
}

TEST_F(MccpTest, AStreamThatInflatesManyMegabytesIsDrainedInFull) {
    // Far beyond the scrollback: only the count and the last line can be
    // checked. Just short of the 16 MiB over which the expansion is judged.
    const size_t kLine = 80;
    const size_t kInflated = kLine * 200000;
    std::string text(kInflated, 'z');
    for (size_t at = kLine - 1; at < kInflated; at += kLine) {
        text[at - 1] = '\r';
        text[at] = '\n';
    }
    Deflater game;
    const std::string bomb = game.compress(text);
    text.clear();
    ASSERT_LT(bomb.size(), kInflated / 200);

    feed_block(kWillMccp + kMccpStart);
    feed_in_blocks(bomb);
    EXPECT_TRUE(mccp.mccp_on);
    EXPECT_EQ(telnet.text_count, kInflated);
    EXPECT_EQ(scrollback.line_count, kScrollbackLines);
    EXPECT_EQ(all_lines()[kScrollbackLines - 2], std::string(kLine - 2, 'z'));
    feed_block(game.finish() + "done");
    EXPECT_FALSE(mccp.mccp_on);
    EXPECT_EQ(all_lines().back(), "done");
}

// The play loop takes a block in steps: each hands on the plain bytes and at
// most one inflate call's 8192 bytes, the rest of the block waits as the
// backlog, and the steps together leave what the whole block at once does.
TEST_F(MccpTest, ABlockIsTakenInStepsOfAtMostOneInflateCall) {
    std::string text;
    for (int i = 0; i < 1500; ++i)
        text += "line " + std::to_string(i) + std::string(60, '=') + "\r\n";
    Deflater game;
    const std::string compressed = game.compress(text);
    ASSERT_LE(compressed.size(), kGameBlockSize);
    const struct {
        const char* what;
        std::string first;  // a block fed whole before the one taken in steps
        std::string block;
    } cases[] = {
        {"the start and the stream in one block", "",
         "before\r\n" + kWillMccp + kMccpStart + compressed},
        {"a block of the running stream", kWillMccp + kMccpStart, compressed},
        {"the end of the stream, plain text behind it", kWillMccp + kMccpStart,
         compressed + game.finish("last\r\n") + "after\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_visit();
        feed_block(c.first);
        feed_block(c.block);
        const Outcome whole = outcome();

        start_visit();
        feed_block(c.first);
        feed_game_step(c.block.data(), c.block.size());
        int steps = 1;
        for (uint32_t before = telnet.text_count; game_backlog_pending(); ++steps) {
            feed_game_backlog();
            EXPECT_LE(telnet.text_count - before, kMccpOutputSize);
            before = telnet.text_count;
        }
        EXPECT_GE(steps, static_cast<int>(text.size() / kMccpOutputSize));
        EXPECT_EQ(outcome(), whole);
    }

    // Plain text is handed on whole, with nothing left behind.
    start_visit();
    const std::string plain(kGameBlockSize, 'p');
    feed_game_step(plain.data(), plain.size());
    EXPECT_FALSE(game_backlog_pending());
    EXPECT_EQ(telnet.text_count, kGameBlockSize);

    // A new block while a backlog waits (never in the play loop) comes after
    // all of it.
    start_visit();
    Deflater again;
    const std::string first = again.compress(text);
    const std::string more = again.compress("more\r\n");
    feed_block(kWillMccp + kMccpStart);
    feed_game_step(first.data(), first.size());
    ASSERT_TRUE(game_backlog_pending());
    feed_game_data(more.data(), more.size());
    EXPECT_EQ(telnet.text_count, text.size() + 6);
    EXPECT_EQ(all_lines()[all_lines().size() - 2], "more");
}

// A stream that inflates to more than a hundred times its size over 16 MiB
// is a bomb: the door stops it as it does damaged data, and what the game
// sends after it is read as plain bytes. Ordinary text, however long, goes
// on.
TEST_F(MccpTest, AStreamThatInflatesFarBeyondAnyTextIsStopped) {
    const size_t kWindow = 16u << 20;
    const std::string text = ordinary_lines(kWindow + (1 << 20));
    const struct {
        const char* what;
        std::string inflated;
        bool stopped;
    } cases[] = {
        {"ordinary lines", text, false},
        {"one line over and over", std::string(kWindow + (1 << 20), 'z'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_visit();
        Deflater game;
        const std::string stream = game.compress(c.inflated);
        feed_block(kWillMccp + kMccpStart);
        for (size_t at = 0; at < stream.size(); at += kGameBlockSize) {
            feed_block(stream.substr(at, kGameBlockSize));
        }
        EXPECT_EQ(mccp.mccp_on, !c.stopped);
        const std::string log = log_text();
        if (!c.stopped) {
            EXPECT_EQ(telnet.text_count, c.inflated.size());
            EXPECT_EQ(game_got(), kDoMccp);
            EXPECT_EQ(log, "");
            continue;
        }
        EXPECT_EQ(game_got(), kDoMccp + kDontMccp);
        EXPECT_NE(log.find(" KB inflated to 16 MB, compression off\n"), std::string::npos) << log;
        // 16 MiB inflated, then the rest of the compressed bytes as plain text.
        EXPECT_GE(telnet.text_count, kWindow);
        EXPECT_LT(telnet.text_count, kWindow + stream.size());
        std::string joined;
        for (const std::string& line : all_lines()) joined += line + " ";
        EXPECT_NE(joined.find("[The game's compressed data was damaged."), std::string::npos);
    }
}

// A game that starts MCCP2 and sends damaged data again and again (ten
// bytes a time) gets two streams; after that every offer is refused, and
// the log and the caller's screen hear of it a bounded number of times,
// the Debug trace included.
TEST_F(MccpTest, AGameWhoseStreamsKeepFailingIsRefusedCompression) {
    const std::string round = kWillMccp + kMccpStart + bytes({0, 0});
    const int kRounds = 1500;
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "Debug=1" : "Debug=0");
        start_visit();
        folder.write("taliver.log", "");
        if (debug) turn_debug_log_on();
        // A hundred rounds a block, the answers read after each, as a game
        // reads them while it sends.
        std::string block;
        for (int i = 0; i < 100; ++i) block += round;
        std::string answers;
        for (int i = 0; i < kRounds / 100; ++i) {
            feed_block(block);
            answers += game_got();
        }

        std::string expected_answers = kDoMccp + kDontMccp + kDoMccp + kDontMccp;
        for (int i = 2; i < kRounds; ++i) expected_answers += kDontMccp;
        EXPECT_EQ(answers.size(), expected_answers.size());
        EXPECT_TRUE(answers == expected_answers) << "the door's answers differ";
        EXPECT_TRUE(mccp_refused());
        EXPECT_FALSE(mccp.mccp_on);

        const std::string log = log_text();
        const auto count = [&log](const std::string& part) {
            size_t n = 0;
            for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("mccp2: bad data ("), 2u) << log.substr(0, 2000);
        EXPECT_EQ(count("mccp2: stopped 2 times, refused for the rest of the visit\n"), 1u);
        EXPECT_EQ(count("\n"), debug ? 3u + kTraceLogLines + 1 : 3u) << log.substr(0, 600);
        EXPECT_EQ(count("log: 2000 Debug trace lines this visit; the rest of them are dropped"),
                  debug ? 1u : 0u);
        std::string joined;
        for (const std::string& line : all_lines()) joined += line + " ";
        size_t notices = 0;
        for (size_t at = joined.find("[The game's compressed"); at != std::string::npos;
             at = joined.find("[The game's compressed", at + 1)) {
            ++notices;
        }
        EXPECT_EQ(notices, 2u);
    }
    // The next visit may compress again.
    start_visit();
    EXPECT_FALSE(mccp_refused());
    feed_block(kWillMccp);
    EXPECT_EQ(game_got(), kDoMccp);
}

TEST_F(MccpTest, AWholeConversationWithAScriptedGame) {
    ScriptServer game;
    game.send(will(1) + bytes({255, 253, 31}) + bytes({255, 253, 24}))
        .expect(do_(1) + will(31) + bytes({255, 250, 31, 0, 80, 0, 22, 255, 240}) + will(24))
        .send(bytes({255, 250, 24, 1, 255, 240}))
        .expect(bytes({255, 250, 24, 0}) + "TALIVER" + bytes({255, 240}))
        .send(kWillMccp)
        .expect(kDoMccp)
        .compress_start("hello\r\n")
        .send_compressed("world\r\n")
        .compress_end("bye\r\n", "plain\r\n" + kWillMccp)
        .expect(kDoMccp)
        .compress_start("again\r\n")
        .send_corrupt("tail\r\n")
        .expect(kDontMccp)
        .close();
    game.start();
    int fd = game.connect_client();
    ASSERT_GE(fd, 0);
    game_socket_set(fd);

    // The play loop's part: read what the game sends and feed it on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char block[8192];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 1000) <= 0) continue;
        ssize_t n = recv(fd, block, sizeof block, 0);
        if (n == 0) break;
        if (n > 0) feed_game_data(block, static_cast<size_t>(n));
    }
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");
    EXPECT_EQ(game.received(), do_(1) + will(31) + bytes({255, 250, 31, 0, 80, 0, 22, 255, 240}) +
                                   will(24) + bytes({255, 250, 24, 0}) + "TALIVER" +
                                   bytes({255, 240}) + kDoMccp + kDoMccp + kDontMccp);
    std::vector<std::string> lines = all_lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "hello");
    EXPECT_EQ(lines[1], "world");
    EXPECT_EQ(lines[2], "bye");
    EXPECT_EQ(lines[3], "plain");
    EXPECT_EQ(lines[4], "again");
    EXPECT_EQ(lines[5] + " " + lines[6], kNoticeEnglish);
    EXPECT_EQ(lines[7], "tail");
    game_socket_close();
}
