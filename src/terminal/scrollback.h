// The scrollback: a ring of 2000 lines of coloured CP437 cells holding
// everything shown in the output region, written with word wrap at the
// screen width. The game's text arrives through scrollback_feed_char; the
// door's own lines through scrollback_put_cell and scrollback_add_line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/startup.h"

// One character on the screen: a CP437 byte and a PC text attribute.
struct Cell {
    uint8_t character;
    uint8_t attribute;
};
static_assert(sizeof(Cell) == 2, "a cell is two bytes");

// PC text attribute byte: bits 0-2 foreground, bit 3 bright foreground,
// bits 4-6 background, bit 7 always 0.
constexpr uint8_t kAttrForeground = 0x07;
constexpr uint8_t kAttrBright = 0x08;
constexpr uint8_t kAttrBackground = 0x70;
constexpr int kAttrBackgroundShift = 4;

constexpr uint8_t kBlankCharacter = 0x20;
constexpr uint8_t kBlankAttribute = 0x07;  // light grey on black
constexpr Cell kBlankCell = {kBlankCharacter, kBlankAttribute};

// The door's own notices in the output region (the warnings before a limit,
// why a visit ended, damaged compressed data): light red.
constexpr uint8_t kNoticeAttribute = 12;

constexpr int kScrollbackLines = 2000;
constexpr int kLineCells = kMaxScreenColumns;

// The colours that game text is written in; the ANSI parser sets them.
struct ColourState {
    int foreground;  // PC colour 0..15; may carry its own bright bit
    int background;  // PC colour 0..7
    bool bold;       // adds the bright bit to the foreground
    bool reverse;    // swaps foreground and background
};

constexpr ColourState kDefaultColours = {7, 0, false, false};

// A stretch of one scrollback line that the output region draws in reverse
// colours wherever that line shows: the match of the caller's search.
struct ViewMark {
    bool shown;
    uint32_t line_serial;  // the line, by its scrollback_line_serial
    int column;            // the first cell
    int length;            // cells
};

struct Scrollback {
    Cell lines[kScrollbackLines][kLineCells];  // a ring; see scrollback_line
    // Cells at the start of each ring line that may hold something besides
    // blanks; every cell past them is a blank cell. Blanking a line touches
    // only these, so an empty line costs nothing to start again.
    uint8_t used_cells[kScrollbackLines];
    int current_line;      // ring index of the line being written
    int line_count;        // lines in use, the current one included: 1..2000
    int write_column;      // next cell on the current line, 0..screen_width (full)
    int view_offset;       // lines the caller's view is scrolled back; 0 follows new text
    uint32_t line_serial;  // the current line's number, counting every line begun since the reset
    ViewMark mark;         // the reversed stretch, if any
    bool prompt_pending;   // the game ended a prompt; its next text starts a new line
    bool skip_next_lf;     // a sent line already broke the line; swallow the game's next LF
    bool bell_pending;     // a BEL came; the next render rings the caller's bell
};

// Read-only views; the functions below change them.
extern const Scrollback& scrollback;
extern const ColourState& colour_state;

// Rows of the output region: the screen less the status and input lines.
int output_rows();

// While the caller looks back (view_offset above 0) the output region is
// split: the older text in the rows above a divider, and below it a live
// tail of the newest lines, exactly as the region's bottom rows show them
// at offset 0. view_offset counts the lines from the newest line to the
// line in the last row above the divider. The tail is a quarter of the
// region, at least kTailLeastRows; a region too small for both parts has
// no tail (0), and then the older text fills it as before.
constexpr int kTailLeastRows = 3;
int tail_rows();

// The rows above the divider while looking back (the whole region when
// there is no tail).
int look_back_rows();

// The first line (scrollback_line's n) the output region shows at offset
// 0: the newest finished lines fill it, the empty line just begun is left
// out; with fewer lines than rows, 0.
int newest_view_first_line();

// The furthest the caller's view can look back: the oldest line at the top
// of the rows above the divider, or 0 while every line fits in the region.
int largest_view_offset();

// Empties the ring for a new visit: one blank line, nothing pending. The
// colours are the parser's business (colour_state_reset).
void scrollback_reset();

// Ends the current line and starts a blank one, keeping a scrolled-back view
// on the same text.
void scrollback_new_line();

// The same as count calls of scrollback_new_line, in one step: a clear
// screen or a run of line feeds costs no more than the lines it actually
// has to blank.
void scrollback_new_lines(long count);

// Stores one cell at the write position, wrapping the line's last word onto
// a new line when the line is already full.
void scrollback_put_cell(uint8_t character, uint8_t attribute);

// One character of the game's text (already CP437): control characters act,
// everything else is stored in the current colours.
void scrollback_feed_char(uint8_t character);

// A run of printable ASCII game text (every byte 32..126), in the current
// colours: the same as scrollback_feed_char for each byte, with the cells
// that fit on the line stored in one pass. The ANSI parser's fast path.
void scrollback_feed_text(const uint8_t* text, size_t length);

// Whether a byte of game text only ends lines or does nothing at all: CR,
// LF, and the control bytes that are ignored (not BEL, BS, TAB or ESC).
inline bool is_line_control(uint8_t character) {
    constexpr uint32_t kActing = (1u << 7) | (1u << 8) | (1u << 9) | (1u << 27);
    return character < 32 ? ((~kActing >> character) & 1u) != 0 : character == 127;
}

// A run of such bytes (every one is_line_control): the same as
// scrollback_feed_char for each, with all the line feeds after the first
// full one made in one step. The ANSI parser's path for floods of empty
// lines and of zero bytes.
void scrollback_feed_line_controls(const uint8_t* bytes, size_t length);

// One whole line of the door's own text in one attribute, on a line of its own.
void scrollback_add_line(const char* text, uint8_t attribute);

// Blanks the current line from the write position to the right edge.
void scrollback_erase_to_line_end();

// The attribute for the next character of game text, from the colours.
uint8_t current_attribute();

// The n-th oldest line in use, n = 0 .. line_count - 1 (line_count - 1 is
// the current line).
const Cell* scrollback_line(int n);

// The cells of the line being written.
const Cell* scrollback_current_cells();

// How many cells at the start of line n may hold something besides blanks
// (every cell past them is a blank cell), at most the screen's width.
int scrollback_line_used(int n);

// The serial number of line n: lines keep theirs while the ring turns, so
// a line can be found again after new text has arrived. The line with a
// serial, or -1 once the ring has dropped it.
uint32_t scrollback_line_serial(int n);
int scrollback_line_of_serial(uint32_t serial);

// Flags that other parts own the reasons for.
void scrollback_set_prompt_pending(bool on);
void scrollback_set_skip_next_lf(bool on);
void scrollback_clear_bell();
void set_view_offset(int offset);
void set_view_mark(const ViewMark& mark);
void clear_view_mark();

void set_colour_state(const ColourState& colours);
void colour_state_reset();
