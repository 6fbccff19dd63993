// The key decoder: every named key in every form, Enter in all its forms,
// telnet commands and mouse reports swallowed, the cursor-position report,
// the one-second rule for unfinished sequences, and hostile input. Every
// sequence is also fed split at each byte boundary and one byte at a time.
#include "caller/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "caller/caller_link.h"
#include "caller/caller_output.h"
#include "door/drop_file.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "play/limits.h"
#include "support/caller_pair.h"
#include "support/fake_clock.h"

using namespace std::string_literals;

namespace {

using Keys = std::vector<KeyCode>;

class KeyDecoderTest : public ::testing::Test {
   protected:
    // Sends one block as the caller and decodes it to the end.
    void feed(const std::string& block, Keys& keys) {
        if (!block.empty()) caller.send(block);
        while (socket_wait(caller.door_fd(), WaitFor::Read, 0) > 0) {
            read_caller_input();
            for (KeyCode key; (key = next_key()) != KeyNone;) keys.push_back(key);
        }
    }

    Keys decode(const std::vector<std::string>& blocks) {
        Keys keys;
        for (const std::string& block : blocks) feed(block, keys);
        return keys;
    }

    FakeClock clock{0xFFFFFC00u};  // wraps during the tests
    CallerPair caller;
};

struct KeyCase {
    std::string input;
    Keys keys;
};

const KeyCase kKeyCases[] = {
    {"a", {'a'}},
    {"\x01\x08\x11\x7f\x80\xfe", {1, 8, 17, 127, 128, 254}},
    // Enter in every form a terminal sends it.
    {"\r\n", {KeyEnter}},
    {"\r\0"s, {KeyEnter}},
    {"\r", {KeyEnter}},
    {"\n", {KeyEnter}},
    {"\r\r", {KeyEnter, KeyEnter}},
    {"\n\n", {KeyEnter, KeyEnter}},
    {"\r\nx\n", {KeyEnter, 'x', KeyEnter}},
    {"\r\xff\xf1\n", {KeyEnter}},  // a telnet NOP between CR and LF
    // ESC [ x, ESC O x and NUL scan codes.
    {"\x1b[A\x1b[B\x1b[C\x1b[D", {KeyUp, KeyDown, KeyRight, KeyLeft}},
    {"\x1bOA\x1bOB\x1bOC\x1bOD", {KeyUp, KeyDown, KeyRight, KeyLeft}},
    {"\x1b[H\x1b[F\x1b[K\x1b[V\x1b[U", {KeyHome, KeyEnd, KeyEnd, KeyPageUp, KeyPageDown}},
    {"\x1bOH\x1bOF\x1bOK\x1bOV\x1bOU", {KeyHome, KeyEnd, KeyEnd, KeyPageUp, KeyPageDown}},
    {"\x1b[1;5A", {KeyUp}},
    {"\0H\0P\0M\0K"s, {KeyUp, KeyDown, KeyRight, KeyLeft}},
    {"\0G\0O\0I\0Q\0S"s, {KeyHome, KeyEnd, KeyPageUp, KeyPageDown, KeyDelete}},
    {"\0Ax"s, {'x'}},
    // ESC [ n ~.
    {"\x1b[1~\x1b[7~\x1b[4~\x1b[8~", {KeyHome, KeyHome, KeyEnd, KeyEnd}},
    {"\x1b[3~\x1b[5~\x1b[6~", {KeyDelete, KeyPageUp, KeyPageDown}},
    {"\x1b[2~\x1b[11~\x1b[0~\x1b[~\x1b[9~x", {'x'}},
    {"\x1b[5;3~", {KeyPageUp}},
    {"\x1b[1;2Z\x1b[?25hy", {'y'}},  // other sequences give nothing
    // ESC on its own, and ESC before a character.
    {"\x1b", {}},
    {"\x1bx", {'x'}},
    {"\x1b\x1b[A", {KeyUp}},
    {"\x1b\r", {KeyEnter}},
    {"\x1bOP\x1bOR", {}},  // F1, F3
    {"\x1b[[A", {KeyUp}},
    {"\x1b[[[A", {'A'}},
    // Telnet commands from the caller's client.
    {"\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s, {}},
    {"\xff\xff", {}},
    {"a\xff\xfb\x01"
     "b\xff\xfd\x03"
     "c\xff\xf1"
     "d",
     {'a', 'b', 'c', 'd'}},
    {"\xff\xfa\x18\xff\xff\x01\xff\xf0z", {'z'}},
    // A subnegotiation ends after 256 bytes (an escaped 255 is one), IAC SE
    // or not, so the keys after an unterminated one still count.
    {"\xff\xfa" + std::string(255, 'x') + "\xff\xf0q", {'q'}},
    {"\xff\xfa" + std::string(256, 'x') + "\x11", {KeyCtrlQ}},
    {"\xff\xfa" + std::string(257, 'x') + "\x11", {'x', KeyCtrlQ}},
    {"\xff\xfa" + std::string(254, 'x') + "\xff\xffxy", {'y'}},
    // An X10 mouse report, and the byte after it.
    {"\x1b[M !!x", {'x'}},
    {"\x1b[M\x1b[Ax", {'x'}},
    // The cursor-position report is no key.
    {"\x1b[24;80R", {}},
};

std::string readable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

TEST_F(KeyDecoderTest, EveryFormOfEveryKeyInOneBlock) {
    for (const KeyCase& c : kKeyCases) {
        key_decoder_reset();
        EXPECT_EQ(decode({c.input}), c.keys) << readable(c.input);
    }
}

TEST_F(KeyDecoderTest, TheSameKeysWhenTheBytesComeSplitAtAnyPoint) {
    for (const KeyCase& c : kKeyCases) {
        for (size_t split = 1; split < c.input.size(); ++split) {
            key_decoder_reset();
            EXPECT_EQ(decode({c.input.substr(0, split), c.input.substr(split)}), c.keys)
                << readable(c.input) << " split at " << split;
        }
        key_decoder_reset();
        std::vector<std::string> bytes;
        for (char b : c.input) bytes.push_back(std::string(1, b));
        EXPECT_EQ(decode(bytes), c.keys) << readable(c.input) << " byte by byte";
    }
}

TEST_F(KeyDecoderTest, TheCursorPositionReportIsKept) {
    struct {
        std::string input;
        int row, col;
    } cases[] = {
        {"\x1b[24;80R", 24, 80},
        {"\x1b[30;300R", 30, 300},
        {"\x1b[30R", 30, 0},
        {"\x1b[;80R", 0, 0},
        {"\x1b[?5;9R", 0, 0},
        {"\x1bOR", 0, 0},
        {"\x1b[99999999999;7R", 999999, 7},
    };
    for (const auto& c : cases) {
        key_decoder_reset();
        EXPECT_EQ(decode({c.input}), Keys{});
        EXPECT_EQ(key_decoder.reported_row, c.row) << readable(c.input);
        EXPECT_EQ(key_decoder.reported_col, c.col) << readable(c.input);
    }
    // A later report replaces an earlier one.
    key_decoder_reset();
    decode({"\x1b[24;80R", "\x1b[50;132R"});
    EXPECT_EQ(key_decoder.reported_row, 50);
    EXPECT_EQ(key_decoder.reported_col, 132);
}

TEST_F(KeyDecoderTest, AnUnfinishedSequenceIsDroppedAfterOneSecond) {
    struct {
        std::string first;
        uint32_t pause_ms;
        std::string second;
        Keys keys;
    } cases[] = {
        {"\x1b[", 1000, "A", {KeyUp}},
        {"\x1b[", 1001, "A", {'A'}},
        {"\x1b[1;", 1001, "5Ax", {'5', 'A', 'x'}},
        {"\x1bO", 1001, "A", {'A'}},
        {"\x1b", 1000, "[A", {KeyUp}},
        {"\x1b", 1001, "[A", {'[', 'A'}},
        {"\x1b", 60000, "x", {'x'}},
        {"\x1b\x1b", 1001, "[A", {'[', 'A'}},     // a second ESC does not restart the second
        {"\0"s, 60000, "H", {KeyUp}},             // a scan code has no time limit
        {"\xff\xfa", 60000, "\xff\xf0q", {'q'}},  // nor has a telnet command
    };
    for (const auto& c : cases) {
        key_decoder_reset();
        Keys keys;
        feed(c.first, keys);
        clock_advance(c.pause_ms);
        feed(c.second, keys);
        EXPECT_EQ(keys, c.keys) << readable(c.first) << " " << c.pause_ms << " ms "
                                << readable(c.second);
    }
}

TEST_F(KeyDecoderTest, EveryKeyCountsAsActivityAndNothingElseDoes) {
    limits_start(tick_now());
    limits_set_warning(kWarnedBbsTime | kWarnedIdle);
    clock_advance(5000);
    decode({"\x1b[24;80R\xff\xfb\x01\x1b[M !!\x1b[2~"});
    EXPECT_EQ(limits.last_key_time, tick_now() - 5000);
    EXPECT_EQ(limits.limit_warnings, kWarnedBbsTime | kWarnedIdle);

    EXPECT_EQ(decode({"\x1b[B"}), Keys{KeyDown});
    EXPECT_EQ(limits.last_key_time, tick_now());
    EXPECT_EQ(limits.limit_warnings, kWarnedBbsTime);
}

TEST_F(KeyDecoderTest, HostileInputNeverOverflowsAndDecodingRecovers) {
    // 10 KB of parameter bytes: the first 23 are kept, the final byte still counts.
    std::string long_csi = "\x1b[5" + std::string(10000, ';') + "~x";
    EXPECT_EQ(decode({long_csi}), (Keys{KeyPageUp, 'x'}));
    EXPECT_LE(key_decoder.parameter_count, kMaxParameterBytes);

    // A subnegotiation that goes on and on, never ended by IAC SE, cannot
    // keep Ctrl-Q from getting through.
    std::string endless = "\xff\xfa";
    for (int i = 0; i < 50000; ++i) endless += "\xff\xff";
    EXPECT_EQ(decode({endless + "\x11"}), Keys{KeyCtrlQ});

    // Stray 255s.
    EXPECT_EQ(decode({"\xff\xff\xff\xff"
                      "a\xff\xff"
                      "b"}),
              (Keys{'a', 'b'}));
}

TEST_F(KeyDecoderTest, BinaryNoiseOnlyEverGivesValidKeys) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; ++round) {
        std::string block(1 + random() % 1500, '\0');
        for (char& b : block) b = static_cast<char>(random() % 256);
        Keys keys = decode({block});
        for (KeyCode key : keys) {
            bool byte_key = key >= 1 && key <= 254 && key != 10 && key != 27;
            bool named_key = key >= KeyUp && key <= KeyDelete;
            ASSERT_TRUE(byte_key || named_key) << key;
        }
        ASSERT_LE(key_decoder.parameter_count, kMaxParameterBytes);
        ASSERT_LE(key_decoder.mouse_count, 3);
        clock_advance(random() % 1500);
    }
    // Whatever the noise left behind, a second later a key decodes again.
    clock_advance(1001);
    Keys keys = decode({"\xff\xf0\x1b[A"});
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), KeyUp);
}

// wait_key: one key per call, flushing first, ending on time, on a hang-up
// and on a limit.
class WaitKeyTest : public KeyDecoderTest {};

TEST_F(WaitKeyTest, TwoKeysInOneBlockComeOneCallAtATime) {
    caller.send("ab");
    EXPECT_EQ(wait_key(5000), 'a');
    EXPECT_FALSE(caller_input_used_up());
    caller.send("c");
    EXPECT_EQ(wait_key(5000), 'b');
    EXPECT_EQ(wait_key(5000), 'c');
}

TEST_F(WaitKeyTest, FlushesTheCallerOutputBeforeWaiting) {
    caller_printf("Press a key");
    caller.send("k");
    EXPECT_EQ(wait_key(5000), 'k');
    EXPECT_EQ(caller.received(), "Press a key");
}

TEST_F(WaitKeyTest, GivesNoKeyWhenTheTimeRunsOut) {
    uint32_t start = tick_now();
    EXPECT_EQ(wait_key(5000), KeyNone);
    EXPECT_EQ(tick_now() - start, 5000u);
    EXPECT_FALSE(caller_gone());

    // An unfinished sequence is no key either.
    caller.send("\x1b[");
    start = tick_now();
    EXPECT_EQ(wait_key(2500), KeyNone);
    EXPECT_EQ(tick_now() - start, 2500u);
}

TEST_F(WaitKeyTest, ReturnsAtOnceWhenTheCallerIsGone) {
    set_caller_gone();
    caller.send("x");
    uint32_t start = tick_now();
    EXPECT_EQ(wait_key(5000), KeyNone);
    EXPECT_EQ(tick_now(), start);
}

TEST_F(WaitKeyTest, AHangUpEndsTheWaitAfterTheKeysSentBeforeIt) {
    caller.send("k");
    caller.hang_up();
    EXPECT_EQ(wait_key(5000), 'k');
    EXPECT_FALSE(caller_gone());
    uint32_t start = tick_now();
    EXPECT_EQ(wait_key(5000), KeyNone);
    EXPECT_TRUE(caller_gone());
    EXPECT_EQ(tick_now(), start);
}

TEST_F(WaitKeyTest, AFailedWaitEndsIt) {
    caller_link_use_socket(100000);  // far beyond any open descriptor
    EXPECT_EQ(wait_key(5000), KeyNone);
    EXPECT_TRUE(caller_gone());
}

TEST_F(WaitKeyTest, EndsWithinASecondOnceALimitIsReached) {
    DropFile values = drop_file;
    values.minutes_left = 1;
    drop_file_set(values);
    limits_start(tick_now());
    clock_advance(59500);

    uint32_t start = tick_now();
    EXPECT_EQ(wait_key(60000), KeyNone);
    EXPECT_EQ(limits.limit_reason, LimitOutOfTime);
    uint32_t since_door_start = tick_now() - limits.door_start_time;
    EXPECT_GE(since_door_start, 60000u);
    EXPECT_LE(since_door_start, 61000u);
    EXPECT_LT(tick_now() - start, 2000u);
}

}  // namespace
