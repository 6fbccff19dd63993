#include "caller/key_decoder.h"

#include "caller/caller_link.h"
#include "caller/caller_output.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/telnet_bytes.h"
#include "play/limits.h"

namespace {

constexpr uint32_t kSequenceLimitMs = 1000;  // an unfinished ESC sequence is dropped after this
constexpr int kMaxWaitMs = 1000;             // longest single socket wait in wait_key
constexpr int kNumberCap = 999999;           // parameter numbers beyond this read as this

constexpr unsigned char kNul = 0;
constexpr unsigned char kLf = 10;
constexpr unsigned char kCr = 13;
constexpr unsigned char kEsc = 27;

KeyDecoder state;

// The named key of a PC scan code (after NUL), or no key.
KeyCode scan_code_key(unsigned char code) {
    switch (code) {
        case 71:
            return KeyHome;
        case 72:
            return KeyUp;
        case 73:
            return KeyPageUp;
        case 75:
            return KeyLeft;
        case 77:
            return KeyRight;
        case 79:
            return KeyEnd;
        case 80:
            return KeyDown;
        case 81:
            return KeyPageDown;
        case 83:
            return KeyDelete;
        default:
            return KeyNone;
    }
}

// The named key of "ESC [ n ~", or no key (Insert, function keys).
KeyCode tilde_key(int n) {
    switch (n) {
        case 1:
        case 7:
            return KeyHome;
        case 3:
            return KeyDelete;
        case 4:
        case 8:
            return KeyEnd;
        case 5:
            return KeyPageUp;
        case 6:
            return KeyPageDown;
        default:
            return KeyNone;
    }
}

// Reads a run of decimal digits at text; gives false when there is none.
bool read_number(const char*& text, int* value) {
    if (*text < '0' || *text > '9') return false;
    int n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        n = n * 10 + (*text - '0');
        if (n > kNumberCap) n = kNumberCap;
    }
    *value = n;
    return true;
}

// "row ; col" of a cursor-position report; each number is kept only when
// it can be read.
void take_position_report() {
    const char* text = state.parameters;
    int row = 0;
    if (!read_number(text, &row)) return;
    state.reported_row = row;
    int col = 0;
    if (*text == ';' && read_number(++text, &col)) state.reported_col = col;
}

// Acts on the final byte of an ESC [ or ESC O sequence; gives its key, if any.
KeyCode dispatch_final(unsigned char final) {
    state.state = DecoderState::DecodePlain;
    switch (final) {
        case 'A':
            return KeyUp;
        case 'B':
            return KeyDown;
        case 'C':
            return KeyRight;
        case 'D':
            return KeyLeft;
        case 'F':
            return KeyEnd;
        case 'H':
            return KeyHome;
        case 'K':
            return KeyEnd;
        case 'U':
            return KeyPageDown;
        case 'V':
            return KeyPageUp;
        case 'R':
            take_position_report();
            return KeyNone;
        case '~': {
            const char* text = state.parameters;
            int n = 0;
            read_number(text, &n);
            return tilde_key(n);
        }
        default:
            return KeyNone;
    }
}

// A byte outside any sequence: a key, or the start of a sequence.
KeyCode decode_plain(unsigned char b) {
    bool cr_was_seen = state.cr_seen;
    state.cr_seen = false;
    switch (b) {
        case kIac:
            state.cr_seen = cr_was_seen;
            state.state = DecoderState::DecodeIac;
            return KeyNone;
        case kNul:
            if (!cr_was_seen) state.state = DecoderState::DecodeScanCode;
            return KeyNone;
        case kEsc:
            state.state = DecoderState::DecodeEsc;
            state.esc_time = tick_now();
            return KeyNone;
        case kLf:
            return cr_was_seen ? KeyNone : KeyEnter;
        case kCr:
            state.cr_seen = true;
            return KeyEnter;
        default:
            return b;
    }
}

// One byte of an ESC [ sequence.
KeyCode decode_csi(unsigned char b) {
    bool final = b >= 64 && b <= 126;
    if (final && b == '[') {
        // "ESC [ [ x" (the Linux console's function keys) keeps one "[".
        if (state.parameter_count == 0) {
            state.parameters[state.parameter_count++] = '[';
        } else {
            state.state = DecoderState::DecodePlain;
        }
        return KeyNone;
    }
    if (final && b == 'M') {
        state.state = DecoderState::DecodeMouse;
        state.mouse_count = 0;
        return KeyNone;
    }
    if (final) {
        state.parameters[state.parameter_count] = '\0';
        return dispatch_final(b);
    }
    if (state.parameter_count < kMaxParameterBytes) {
        state.parameters[state.parameter_count++] = static_cast<char>(b);
    }
    return KeyNone;
}

// One more byte of a subnegotiation swallowed; one too many ends it.
void count_subneg_byte() {
    if (++state.subneg_count >= kMaxSubnegBytes) state.state = DecoderState::DecodePlain;
}

// One byte through the state machine; gives the key it completes, if any.
KeyCode decode_byte(unsigned char b) {
    switch (state.state) {
        case DecoderState::DecodePlain:
            return decode_plain(b);
        case DecoderState::DecodeIac:
            if (b == kSb) {
                state.state = DecoderState::DecodeSubneg;
                state.subneg_count = 0;
            } else if (b >= kWill && b <= kDont) {
                state.state = DecoderState::DecodeIacOption;
            } else {
                state.state = DecoderState::DecodePlain;
            }
            return KeyNone;
        case DecoderState::DecodeIacOption:
            state.state = DecoderState::DecodePlain;
            return KeyNone;
        case DecoderState::DecodeSubneg:
            if (b == kIac) {
                state.state = DecoderState::DecodeSubnegIac;
            } else {
                count_subneg_byte();
            }
            return KeyNone;
        case DecoderState::DecodeSubnegIac:
            if (b == kSe) {
                state.state = DecoderState::DecodePlain;
            } else {
                state.state = DecoderState::DecodeSubneg;
                count_subneg_byte();
            }
            return KeyNone;
        case DecoderState::DecodeEsc:
            if (b == '[') {
                state.state = DecoderState::DecodeCsi;
                state.parameter_count = 0;
                state.parameters[0] = '\0';
                return KeyNone;
            }
            if (b == 'O') {
                state.state = DecoderState::DecodeSs3;
                return KeyNone;
            }
            if (b == kEsc) return KeyNone;
            // ESC and a character: the ESC is dropped, the character counts.
            state.state = DecoderState::DecodePlain;
            return decode_plain(b);
        case DecoderState::DecodeCsi:
            return decode_csi(b);
        case DecoderState::DecodeSs3:
            state.parameter_count = 0;
            state.parameters[0] = '\0';
            return dispatch_final(b);
        case DecoderState::DecodeScanCode:
            state.state = DecoderState::DecodePlain;
            return scan_code_key(b);
        case DecoderState::DecodeMouse:
            if (++state.mouse_count >= 3) state.state = DecoderState::DecodePlain;
            return KeyNone;
    }
    return decode_plain(b);
}

bool inside_sequence() {
    return state.state == DecoderState::DecodeEsc || state.state == DecoderState::DecodeCsi ||
           state.state == DecoderState::DecodeSs3 || state.state == DecoderState::DecodeScanCode;
}

void empty_input() {
    state.input_count = 0;
    state.input_position = 0;
}

}  // namespace

const KeyDecoder& key_decoder = state;

void key_decoder_reset() {
    empty_input();
    state.state = DecoderState::DecodePlain;
    state.cr_seen = false;
    state.esc_time = 0;
    state.parameters[0] = '\0';
    state.parameter_count = 0;
    state.mouse_count = 0;
    state.subneg_count = 0;
    state.reported_row = 0;
    state.reported_col = 0;
}

void forget_position_report() {
    state.reported_row = 0;
    state.reported_col = 0;
}

void read_caller_input() {
    long n = caller_link_read(state.input, sizeof state.input);
    empty_input();
    if (n > 0) {
        state.input_count = static_cast<int>(n);
    } else if (n == 0) {
        set_caller_gone();
    } else {
        int error = caller_link.last_error;
        if (!error_would_block(error) && !error_interrupted(error)) set_caller_gone();
    }
}

KeyCode next_key() {
    if (inside_sequence()) {
        if (caller_input_used_up()) {
            empty_input();
            return KeyNone;
        }
        // A sequence left unfinished for more than a second was a lone ESC
        // (or a broken link); what comes now is read afresh. A scan code has
        // no ESC to time it and always takes the next byte.
        if (state.state != DecoderState::DecodeScanCode &&
            ticks_since(state.esc_time) > kSequenceLimitMs) {
            state.state = DecoderState::DecodePlain;
        }
    }
    while (!caller_input_used_up()) {
        KeyCode key = decode_byte(state.input[state.input_position++]);
        if (key != KeyNone) {
            limits_note_key(tick_now());
            return key;
        }
    }
    empty_input();
    return KeyNone;
}

KeyCode wait_key(int limit_ms) {
    uint32_t start = tick_now();
    caller_flush();
    for (;;) {
        KeyCode key = next_key();
        if (key != KeyNone) return key;
        check_limits();
        if (stay_over()) return KeyNone;
        uint32_t elapsed = ticks_since(start);
        if (limit_ms <= 0 || elapsed >= static_cast<uint32_t>(limit_ms)) return KeyNone;
        uint32_t left = static_cast<uint32_t>(limit_ms) - elapsed;
        int wait_ms =
            left > static_cast<uint32_t>(kMaxWaitMs) ? kMaxWaitMs : static_cast<int>(left);
        if (wait_ms < 1) wait_ms = 1;
        int ready = caller_link_wait(WaitFor::Read, wait_ms);
        if (ready > 0) {
            if (caller_input_used_up()) read_caller_input();
        } else if (ready < 0 && !error_interrupted(caller_link.last_error)) {
            set_caller_gone();
            key = next_key();
            if (key != KeyNone) return key;
        }
    }
}
