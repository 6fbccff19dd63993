// Key input from the caller's terminal: typed characters, Enter as CR, LF or
// CR LF/CR NUL, cursor and editing keys in their ANSI (ESC [), VT (ESC O) and
// PC scan-code (NUL x) forms, telnet commands from the caller's client (RFC
// 854; swallowed, a subnegotiation only up to kMaxSubnegBytes, where RFC 854
// has no end but IAC SE), X10 mouse reports (swallowed) and the terminal's
// cursor-position report (ESC [ row ; col R), which is kept for the
// screen-size probe. Everything that is not a key gives no key.
#pragma once

#include <cstdint>

// A key: 0 for none, a byte 1..254 as the terminal sent it (never 10, 27 or
// 255; 13 is Enter), or one of the named keys from 256 up.
using KeyCode = int;
constexpr KeyCode KeyNone = 0;
constexpr KeyCode KeyEnter = 13;
constexpr KeyCode KeyUp = 256;
constexpr KeyCode KeyDown = 257;
constexpr KeyCode KeyLeft = 258;
constexpr KeyCode KeyRight = 259;
constexpr KeyCode KeyHome = 260;
constexpr KeyCode KeyEnd = 261;
constexpr KeyCode KeyPageUp = 262;
constexpr KeyCode KeyPageDown = 263;
constexpr KeyCode KeyDelete = 264;

// Control keys the door acts on, as the terminal sends them.
constexpr KeyCode KeyCtrlA = 1;
constexpr KeyCode KeyCtrlB = 2;
constexpr KeyCode KeyCtrlC = 3;
constexpr KeyCode KeyCtrlD = 4;
constexpr KeyCode KeyCtrlE = 5;
constexpr KeyCode KeyCtrlF = 6;
constexpr KeyCode KeyCtrlG = 7;
constexpr KeyCode KeyBackspace = 8;
constexpr KeyCode KeyTab = 9;
constexpr KeyCode KeyCtrlL = 12;
constexpr KeyCode KeyCtrlN = 14;
constexpr KeyCode KeyCtrlP = 16;
constexpr KeyCode KeyCtrlQ = 17;
constexpr KeyCode KeyCtrlR = 18;
constexpr KeyCode KeyCtrlU = 21;
constexpr KeyCode KeyCtrlW = 23;
constexpr KeyCode KeyCtrlY = 25;
constexpr KeyCode KeyCtrlRightBracket = 29;
constexpr KeyCode KeyDel = 127;  // DEL, which many terminals send for Backspace

// Whether a key is a character the input line can hold: CP437 text, no
// control codes, no 255 (which telnet would read as a command).
inline bool is_text_key(KeyCode key) {
    return (key >= 32 && key <= 126) || (key >= 128 && key <= 254);
}

// The keys that leave wherever the caller is: the menu, the connecting
// screen, a game (after the question).
inline bool is_leave_key(KeyCode key) {
    return key == KeyCtrlQ || key == KeyCtrlRightBracket;
}

enum class DecoderState {
    DecodePlain = 0,
    DecodeIac = 1,        // after IAC: a telnet command
    DecodeIacOption = 2,  // after IAC WILL/WONT/DO/DONT: the option byte
    DecodeSubneg = 3,     // inside IAC SB ... IAC SE
    DecodeSubnegIac = 4,  // IAC inside a subnegotiation
    DecodeEsc = 5,        // after ESC
    DecodeCsi = 6,        // after ESC [: parameter bytes up to a final byte
    DecodeSs3 = 7,        // after ESC O
    DecodeScanCode = 8,   // after NUL: a PC scan code
    DecodeMouse = 9,      // the three bytes of a mouse report
};

constexpr int kCallerInputSize = 512;   // one read from the caller
constexpr int kMaxParameterBytes = 23;  // kept of an ESC [ sequence; the rest dropped
// A subnegotiation from the caller's client ends after this many bytes, IAC
// SE or not, so that an unterminated one cannot swallow every later key.
constexpr int kMaxSubnegBytes = 256;

struct KeyDecoder {
    unsigned char input[kCallerInputSize];  // the last block received
    int input_count;                        // bytes in input
    int input_position;                     // next byte to decode
    DecoderState state;
    bool cr_seen;       // the last byte was a CR given as Enter: a following LF or NUL is swallowed
    uint32_t esc_time;  // tick of the ESC that began the current sequence
    char parameters[kMaxParameterBytes + 1];  // of the current ESC [ sequence, terminated
    int parameter_count;
    int mouse_count;   // bytes of a mouse report swallowed so far
    int subneg_count;  // bytes of the current subnegotiation swallowed so far
    int reported_row;  // the last cursor-position report; 0 until one comes
    int reported_col;
};

// Read-only view; the functions below change it.
extern const KeyDecoder& key_decoder;

// Whether every byte received so far has been decoded, so the next block may
// be read.
inline bool caller_input_used_up() {
    return key_decoder.input_position >= key_decoder.input_count;
}

// Receives at most 512 bytes from the caller's link (caller_link.h) into the decoder.
// Call it only when the link is readable and caller_input_used_up().
// Sets caller_gone when the caller has closed the link or the read fails.
void read_caller_input();

// Decodes waiting bytes until one key is complete and gives it, or gives 0
// when they run out first (an unfinished sequence waits for the next
// block). Never reads the link. Every key returned counts as the caller's
// latest activity for the idle limit.
KeyCode next_key();

// Flushes the caller output, then waits up to limit_ms for one key. Gives 0
// when the time runs out, the caller's link is finished or a limit of the
// caller's stay is reached (checked at least once a second). Keys after the
// first stay buffered for the next call.
KeyCode wait_key(int limit_ms);

// Forgets the last cursor-position report, so that the next one can be told
// from it (a second probe asks again).
void forget_position_report();

// A fresh decoder (tests; the door's decoder lives for the whole run).
void key_decoder_reset();
