// A small subset of ECMA-48 as terminals speak it. Deliberate differences
// from a full terminal: control characters inside a control sequence are
// collected as parameter bytes instead of acting; every non-digit separates
// SGR parameters (":" like ";"); 256-colour and 24-bit colours are reduced
// to the 16 PC colours.
#include "terminal/ansi_parser.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "door/server_list.h"
#include "platform/text.h"
#include "terminal/charset.h"
#include "terminal/scrollback.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBel = 0x07;
constexpr uint8_t kFinalFirst = 0x40;
constexpr uint8_t kFinalLast = 0x7E;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;

constexpr int kSgrSlots = 32;
constexpr int kSgrValueCap = 999;  // a value above this takes no more digits
constexpr int kBrightOffset = 8;

// ANSI colour number 0..7 to PC colour number.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

struct Rgb {
    int32_t red;
    int32_t green;
    int32_t blue;
};

// The VGA text-mode colours, in ANSI order.
constexpr Rgb kAnsiPalette[16] = {
    {0, 0, 0},     {170, 0, 0},     {0, 170, 0},    {170, 85, 0},    {0, 0, 170},   {170, 0, 170},
    {0, 170, 170}, {170, 170, 170}, {85, 85, 85},   {255, 85, 85},   {85, 255, 85}, {255, 255, 85},
    {85, 85, 255}, {255, 85, 255},  {85, 255, 255}, {255, 255, 255},
};

constexpr int64_t kFarthest = 999999;

AnsiParser parser = {ParserState::Ground, {}, 0};

int ansi_to_pc(int ansi_index) {
    return kAnsiToPc[ansi_index % 8] + (ansi_index >= 8 ? kBrightOffset : 0);
}

// The nearest of the 16 colours; see nearest_palette_index.
constexpr int nearest_ansi_index(int32_t red, int32_t green, int32_t blue) {
    int best = 0;
    int64_t best_distance = kFarthest;
    for (int j = 0; j < 16; ++j) {
        const int64_t dr = int64_t{red} - kAnsiPalette[j].red;
        const int64_t dg = int64_t{green} - kAnsiPalette[j].green;
        const int64_t db = int64_t{blue} - kAnsiPalette[j].blue;
        const int64_t distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best_distance = distance;
            best = j;
        }
    }
    return best;
}

// ANSI index of a 256-colour number 0..255: itself for the first 16, the
// nearest colour to a point of the 6 x 6 x 6 cube or the grey ramp after them.
constexpr int nearest_of_256(int n) {
    if (n <= 15) return n;
    if (n <= 231) {
        const int m = n - 16;
        return nearest_ansi_index(kCubeLevels[m / 36], kCubeLevels[(m / 6) % 6],
                                  kCubeLevels[m % 6]);
    }
    const int v = (n - 232) * 10 + 8;
    return nearest_ansi_index(v, v, v);
}

struct Colours256 {
    uint8_t ansi_index[256];
};

constexpr Colours256 make_colours_256() {
    Colours256 table{};
    for (int n = 0; n < 256; ++n) table.ansi_index[n] = static_cast<uint8_t>(nearest_of_256(n));
    return table;
}

// Worked out once, when the door is compiled.
constexpr Colours256 kColours256 = make_colours_256();

// ANSI index of a 256-colour number; past 255, light grey.
int colour_256(int n) {
    return n >= 0 && n <= 255 ? kColours256.ansi_index[n] : 7;
}

// Applies the parameters of one SGR sequence to the colours. Only the
// characters that follow change cells, so the screen is not marked dirty
// here.
void apply_sgr(const int* params, int count) {
    ColourState colours = colour_state;
    for (int i = 0; i < count; ++i) {
        const int code = params[i];
        // A switch rather than a chain of tests: every colour sequence of
        // the game passes here.
        switch (code) {
            case 0:
                colours = kDefaultColours;
                break;
            case 1:
                colours.bold = true;
                break;
            case 2:
            case 22:
                colours.bold = false;
                break;
            case 7:
                colours.reverse = true;
                break;
            case 27:
                colours.reverse = false;
                break;
            case 30:
            case 31:
            case 32:
            case 33:
            case 34:
            case 35:
            case 36:
            case 37:
                colours.foreground = kAnsiToPc[code - 30];
                break;
            case 39:
                colours.foreground = kDefaultColours.foreground;
                break;
            case 40:
            case 41:
            case 42:
            case 43:
            case 44:
            case 45:
            case 46:
            case 47:
                colours.background = kAnsiToPc[code - 40];
                break;
            case 49:
                colours.background = kDefaultColours.background;
                break;
            case 90:
            case 91:
            case 92:
            case 93:
            case 94:
            case 95:
            case 96:
            case 97:
                colours.foreground = kAnsiToPc[code - 90] + kBrightOffset;
                break;
            case 100:
            case 101:
            case 102:
            case 103:
            case 104:
            case 105:
            case 106:
            case 107:
                colours.background = kAnsiToPc[code - 100];
                break;
            case 38:
            case 48: {
                int ansi_index;
                if (count > i + 2 && params[i + 1] == 5) {
                    ansi_index = colour_256(params[i + 2]);
                    i += 2;
                } else if (count > i + 4 && params[i + 1] == 2) {
                    ansi_index = nearest_palette_index(params[i + 2], params[i + 3], params[i + 4]);
                    i += 4;
                } else {
                    i = count;  // an incomplete colour ends the sequence
                    break;
                }
                const int pc = ansi_to_pc(ansi_index);
                if (code == 38) {
                    colours.foreground = pc;
                    colours.bold = false;
                } else {
                    colours.background = pc % 8;
                }
                break;
            }
            default:
                break;  // underline, blink, fonts and the rest have no PC attribute
        }
    }
    set_colour_state(colours);
}

// One SGR sequence, from the parameter bytes gathered in csi_params.
void select_graphic_rendition() {
    // Slots are cleared as they are reached: every sequence from the game
    // passes here, and most use two or three of the 32.
    int params[kSgrSlots];
    params[0] = 0;
    int slot = 0;
    const int length = parser.csi_length;
    for (int i = 0; i < length; ++i) {
        const unsigned digit = static_cast<unsigned char>(parser.csi_params[i]) - '0';
        if (digit <= 9) {
            if (params[slot] <= kSgrValueCap) params[slot] = params[slot] * 10 + digit;
        } else if (slot < kSgrSlots - 1) {
            params[++slot] = 0;
        }
    }
    apply_sgr(params, slot + 1);
}

// The number a control sequence's parameters begin with.
int first_parameter() {
    const char* p = parser.csi_params;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    return read_decimal_int(p);
}

void dispatch_control_sequence(uint8_t final_byte) {
    parser.csi_params[parser.csi_length] = '\0';
    switch (final_byte) {
        case 'm':
            select_graphic_rendition();
            break;
        case 'K':
            if (first_parameter() == 0) scrollback_erase_to_line_end();
            break;
        case 'J':
            // Clear screen: a screenful of empty lines scrolls the old text away.
            if (first_parameter() == 2) scrollback_new_lines(output_rows());
            break;
        default:
            break;  // cursor movement, modes, regions, reports: the door's layout stays
    }
}

// Printable ASCII: in Ground state it only ends an unfinished UTF-8
// character and is stored as it is.
bool is_plain_text(uint8_t byte) {
    return byte >= kFirstPrintable && byte < kDelete;
}

// The end of the run of printable ASCII that goes on at bytes[from]:
// sixteen bytes at a time (SSE2: as signed bytes, printable ASCII is above
// 0x1F and not 0x7F, and every byte from 0x80 up is negative), else eight at
// a time while none of them is a control byte, DEL or above 0x7F.
size_t plain_text_end(const uint8_t* bytes, size_t from, size_t length) {
    size_t i = from;
#if defined(__SSE2__)
    const __m128i below_space = _mm_set1_epi8(kFirstPrintable - 1);
    const __m128i del = _mm_set1_epi8(static_cast<char>(kDelete));
    while (length - i >= 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i plain =
            _mm_andnot_si128(_mm_cmpeq_epi8(sixteen, del), _mm_cmpgt_epi8(sixteen, below_space));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(plain));
        if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask));
        i += 16;
    }
#endif
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    while (length - i >= 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        const uint64_t below_space = (word - kOnes * kFirstPrintable) & ~word;
        const uint64_t del = word ^ (kOnes * kDelete);
        const uint64_t is_del = (del - kOnes) & ~del;
        if (((word | below_space | is_del) & kHighBits) != 0) break;
        i += 8;
    }
    while (i < length && is_plain_text(bytes[i])) ++i;
    return i;
}

// A colour sequence that lies whole in the block, its parameters only digits,
// ";" and ":" (ESC [ 1 ; 3 1 m): read straight from the bytes, as the byte
// by byte path would read it. from is the first byte after ESC [. Gives the
// position after the "m", or 0 for anything else (another final byte, other
// parameter bytes, a cut sequence, too many parameters), which is then left
// to the byte by byte path.
size_t feed_whole_sgr(const uint8_t* bytes, size_t from, size_t length) {
    int params[kSgrSlots];
    params[0] = 0;
    int slot = 0;
    // Parameters longer than csi_params holds are cut there: not this path.
    // The final byte comes at the latest right after kMaxCsiLength of them.
    const size_t last = length - from > kMaxCsiLength ? from + kMaxCsiLength : length;
    size_t i = from;
    for (; i < last; ++i) {
        const unsigned byte = bytes[i];
        const unsigned digit = byte - '0';
        if (digit <= 9) {
            if (params[slot] <= kSgrValueCap)
                params[slot] = params[slot] * 10 + static_cast<int>(digit);
        } else if (byte == ';' || byte == ':') {
            if (slot == kSgrSlots - 1) return 0;
            params[++slot] = 0;
        } else {
            break;
        }
    }
    if (i == length || bytes[i] != 'm') return 0;
    // The parameters stay behind as the byte by byte path leaves them.
    const size_t count = i - from;
    std::memcpy(parser.csi_params, bytes + from, count);
    parser.csi_params[count] = '\0';
    parser.csi_length = static_cast<int>(count);
    apply_sgr(params, slot + 1);
    return i + 1;
}

void feed_ground(uint8_t byte) {
    if (byte == kEsc) {
        utf8_decoder_reset();
        parser.state = ParserState::Escape;
    } else if (byte < 0x80) {
        utf8_decoder_reset();
        scrollback_feed_char(byte);
    } else {
        uint8_t shown;
        if (decode_game_byte(byte, server_charset(), shown)) scrollback_feed_char(shown);
    }
}

void feed_escape(uint8_t byte) {
    switch (byte) {
        case '[':
            parser.csi_length = 0;
            parser.state = ParserState::Csi;
            break;
        case ']':
            parser.state = ParserState::Osc;
            break;
        case '(':
        case ')':
            parser.state = ParserState::CharsetSkip;
            break;
        default:
            parser.state = ParserState::Ground;  // ESC 7, ESC M, ESC = and the like
            break;
    }
}

// Bytes of a control sequence, from bytes[i] until the sequence ends or the
// bytes do. Gives the position after the last byte used. The length is kept
// in a local while the bytes are gathered, so that storing a parameter byte
// does not make the compiler read it back each time.
size_t feed_csi_run(const uint8_t* bytes, size_t i, size_t length) {
    int kept = parser.csi_length;
    while (i < length) {
        const uint8_t byte = bytes[i++];
        if (byte == kEsc) {
            parser.csi_length = kept;
            parser.state = ParserState::Escape;
            return i;
        }
        if (byte >= kFinalFirst && byte <= kFinalLast) {
            parser.csi_length = kept;
            parser.state = ParserState::Ground;
            dispatch_control_sequence(byte);
            return i;
        }
        if (kept < kMaxCsiLength) parser.csi_params[kept++] = static_cast<char>(byte);
    }
    parser.csi_length = kept;
    return i;
}

void feed_csi(uint8_t byte) {
    feed_csi_run(&byte, 0, 1);
}

}  // namespace

const AnsiParser& ansi_parser = parser;

int nearest_palette_index(int32_t red, int32_t green, int32_t blue) {
    return nearest_ansi_index(red, green, blue);
}

void ansi_parser_feed(uint8_t byte) {
    switch (parser.state) {
        case ParserState::Ground:
            feed_ground(byte);
            break;
        case ParserState::Escape:
            feed_escape(byte);
            break;
        case ParserState::Csi:
            feed_csi(byte);
            break;
        case ParserState::Osc:
            if (byte == kBel) {
                parser.state = ParserState::Ground;
            } else if (byte == kEsc) {
                parser.state = ParserState::OscEscape;
            }
            break;
        case ParserState::OscEscape:
            parser.state = byte == '\\' ? ParserState::Ground : ParserState::Osc;
            break;
        case ParserState::CharsetSkip:
            parser.state = ParserState::Ground;
            break;
    }
}

void ansi_parser_feed_block(const uint8_t* bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        switch (parser.state) {
            case ParserState::Ground:
                if (is_plain_text(bytes[i])) {
                    const size_t end = plain_text_end(bytes, i + 1, length);
                    utf8_decoder_reset();
                    scrollback_feed_text(bytes + i, end - i);
                    i = end;
                } else if (bytes[i] == kEsc && i + 1 < length && bytes[i + 1] == '[') {
                    // A control sequence, nearly always a colour: straight to it.
                    utf8_decoder_reset();
                    const size_t after = feed_whole_sgr(bytes, i + 2, length);
                    if (after != 0) {
                        i = after;
                    } else {
                        parser.csi_length = 0;
                        parser.state = ParserState::Csi;
                        i += 2;
                    }
                } else if (is_line_control(bytes[i])) {
                    size_t end = i + 1;
                    while (end < length && is_line_control(bytes[end])) ++end;
                    utf8_decoder_reset();
                    scrollback_feed_line_controls(bytes + i, end - i);
                    i = end;
                } else {
                    feed_ground(bytes[i++]);
                }
                break;
            case ParserState::Escape:
                feed_escape(bytes[i++]);
                break;
            case ParserState::Csi:
                i = feed_csi_run(bytes, i, length);
                break;
            default:
                ansi_parser_feed(bytes[i++]);
                break;
        }
    }
}

void ansi_parser_reset() {
    parser.state = ParserState::Ground;
    parser.csi_length = 0;
    parser.csi_params[0] = '\0';
    utf8_decoder_reset();
    colour_state_reset();
}
