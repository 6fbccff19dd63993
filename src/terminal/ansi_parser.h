// The game's ANSI escape sequences (ECMA-48 control sequences, operating
// system commands and character-set designations). Only colours (SGR),
// erase to end of line and clear screen act; every other sequence is
// swallowed, because the door draws the caller's screen layout itself.
// Text bytes go through the character-set decoder into the scrollback.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ParserState { Ground, Escape, Csi, Osc, OscEscape, CharsetSkip };

constexpr int kCsiParamsSize = 80;
constexpr int kMaxCsiLength = kCsiParamsSize - 1;  // longer sequences are cut

struct AnsiParser {
    ParserState state;
    char csi_params[kCsiParamsSize];  // parameter and intermediate bytes of the sequence
    int csi_length;                   // bytes held in csi_params, 0..kMaxCsiLength
};

extern const AnsiParser& ansi_parser;

// One byte of the game's text, after telnet, in the game's character set.
void ansi_parser_feed(uint8_t byte);

// A block of the game's text: the same as ansi_parser_feed for each byte,
// with runs of printable ASCII between sequences handed to the scrollback
// whole.
void ansi_parser_feed_block(const uint8_t* bytes, size_t length);

// A new visit: no sequence in progress, no unfinished character, default colours.
void ansi_parser_reset();

// The index 0..15 of the ANSI colour nearest to an RGB colour; the lowest
// index wins a tie, and a colour far beyond every channel's range gives 0.
int nearest_palette_index(int32_t red, int32_t green, int32_t blue);
