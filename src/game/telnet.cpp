#include "game/telnet.h"

#include <cstring>

#include "door/log.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "game/mccp.h"
#include "game/msdp.h"
#include "input/password.h"
#include "terminal/ansi_parser.h"
#include "terminal/render_requests.h"
#include "terminal/scrollback.h"

namespace {

TelnetEngine engine;

constexpr uint8_t kTtypeSend = 1;
constexpr uint8_t kTtypeIs = 0;
constexpr size_t kTermTypeMost = 62;  // characters of a terminal-type answer
const char kDoorTermType[] = "TALIVER";
const char* const kLaterTermTypes[kTtypeCycleLength] = {nullptr, "ANSI", "MTTS 1", "MTTS 1"};

// The verb as the debug trace names it.
const char* verb_name(uint8_t verb) {
    switch (verb) {
        case kWill:
            return "WILL";
        case kWont:
            return "WONT";
        case kDo:
            return "DO";
        default:
            return "DONT";
    }
}

// Sends one three-byte answer, IAC verb option, and traces it.
void send_answer(uint8_t verb, uint8_t option) {
    const uint8_t answer[3] = {kIac, verb, option};
    send_to_game(answer, sizeof answer);
    log_trace("telnet: sent %s %d", verb_name(verb), option);
}

// Tells the game the size of the output region (RFC 1073): the screen less
// the status line and the input line.
void send_window_size() {
    const uint8_t size[4] = {0, static_cast<uint8_t>(startup.screen_width), 0,
                             static_cast<uint8_t>(output_rows())};
    send_subnegotiation(kOptionNaws, size, sizeof size);
}

// The game has finished a prompt (GA or EOR): the text on the current line
// stays a line of its own, and a prompt that hides the caller's typing means
// the last lines typed may have been secrets.
void end_of_prompt() {
    if (scrollback.write_column > 0) scrollback_set_prompt_pending(true);
    mark_screen_dirty();
    password_guard_prompt_end();
}

// What agreeing to the game's ECHO means: the game hides the caller's
// typing, so the caller is taken to be typing a secret.
void echo_agreed() {
    engine.server_echo = true;
    mark_screen_dirty();
    password_guard_echo_on();
}

void echo_ended() {
    engine.server_echo = false;
    mark_screen_dirty();
}

// A new terminal-type cycle starts with the first name.
void ttype_agreed() {
    engine.ttype_cycle = 0;
}

// The server settings that allow an option; compression also stops being
// allowed once the door has had to stop the game's stream twice.
bool mccp_allowed() {
    const ServerEntry* server = current_server();
    return server != nullptr && server->mccp && !mccp_refused();
}

bool gmcp_allowed() {
    const ServerEntry* server = current_server();
    return server != nullptr && server->gmcp;
}

bool msdp_allowed() {
    const ServerEntry* server = current_server();
    return server != nullptr && server->msdp;
}

// How the door answers each option a game may name: whether it lets the
// game perform it (WILL is answered DO), whether it performs it itself (DO
// is answered WILL), the server setting that must allow it, and what
// agreeing starts and the game's stopping ends. Every option not listed is
// refused both ways (DONT, WONT).
struct OptionRule {
    uint8_t option;
    bool game_performs;  // the game's WILL gets DO
    bool door_performs;  // the game's DO gets WILL
    bool (*allowed)();   // null: always
    void (*agreed)();    // after the answer; null: nothing
    void (*ended)();     // after the game's WONT is answered; null: nothing
};

// clang-format off
constexpr OptionRule kOptionRules[] = {
    // option       game   door   allowed       agreed              ended
    {kOptionEcho,   true,  false, nullptr,      echo_agreed,        echo_ended},
    {kOptionSga,    false, true,  nullptr,      nullptr,            nullptr},
    {kOptionTtype,  false, true,  nullptr,      ttype_agreed,       nullptr},
    {kOptionEor,    true,  false, nullptr,      nullptr,            nullptr},
    {kOptionNaws,   false, true,  nullptr,      send_window_size,   nullptr},
    {kOptionMsdp,   true,  false, msdp_allowed, msdp_send_report,   nullptr},
    {kOptionMccp2,  true,  false, mccp_allowed, nullptr,            nullptr},
    {kOptionGmcp,   true,  false, gmcp_allowed, gmcp_send_greeting, nullptr},
};
// clang-format on

// The rule for an option; null when the door refuses it both ways.
const OptionRule* option_rule(uint8_t option) {
    for (const OptionRule& rule : kOptionRules) {
        if (rule.option == option) return &rule;
    }
    return nullptr;
}

bool rule_allows(const OptionRule* rule, bool game_side) {
    if (rule == nullptr) return false;
    if (!(game_side ? rule->game_performs : rule->door_performs)) return false;
    return rule->allowed == nullptr || rule->allowed();
}

// The game offers to perform an option.
void game_will(uint8_t option) {
    if (engine.game_option_on[option]) return;
    const OptionRule* rule = option_rule(option);
    if (!rule_allows(rule, true)) {
        send_answer(kDont, option);
        return;
    }
    engine.game_option_on[option] = true;
    send_answer(kDo, option);
    if (rule->agreed != nullptr) rule->agreed();
}

// The game stops performing an option.
void game_wont(uint8_t option) {
    if (!engine.game_option_on[option]) return;
    engine.game_option_on[option] = false;
    send_answer(kDont, option);
    const OptionRule* rule = option_rule(option);
    if (rule != nullptr && rule->ended != nullptr) rule->ended();
}

// The game asks the door to perform an option. Asked again for NAWS, the
// door tells the size again.
void game_do(uint8_t option) {
    if (engine.door_option_on[option]) {
        if (option == kOptionNaws) send_window_size();
        return;
    }
    const OptionRule* rule = option_rule(option);
    if (!rule_allows(rule, false)) {
        send_answer(kWont, option);
        return;
    }
    engine.door_option_on[option] = true;
    send_answer(kWill, option);
    if (rule->agreed != nullptr) rule->agreed();
}

// The game asks the door to stop performing an option.
void game_dont(uint8_t option) {
    if (!engine.door_option_on[option]) return;
    engine.door_option_on[option] = false;
    send_answer(kWont, option);
}

// IAC verb option: answers only what changes the agreed state, so that two
// ends that both answer never loop (RFC 854's rule for negotiation).
void negotiate(uint8_t verb, uint8_t option) {
    log_trace("telnet: got %s %d", verb_name(verb), option);
    switch (verb) {
        case kWill:
            game_will(option);
            break;
        case kWont:
            game_wont(option);
            break;
        case kDo:
            game_do(option);
            break;
        default:
            game_dont(option);
            break;
    }
}

// Answers TTYPE SEND with the next name of the cycle: the server's own
// terminal type (or the door's), "ANSI", then the MTTS bits (1: ANSI colour)
// twice, so a game that asks until the answer repeats sees the end.
void answer_terminal_type() {
    const char* name = kLaterTermTypes[engine.ttype_cycle];
    if (engine.ttype_cycle == 0) {
        const ServerEntry* server = current_server();
        name =
            server != nullptr && server->term_type[0] != '\0' ? server->term_type : kDoorTermType;
    }
    log_trace("telnet: terminal type %s", name);
    engine.ttype_cycle = (engine.ttype_cycle + 1) % kTtypeCycleLength;

    uint8_t payload[1 + kTermTypeMost];
    payload[0] = kTtypeIs;
    size_t length = strnlen(name, kTermTypeMost);
    memcpy(payload + 1, name, length);
    send_subnegotiation(kOptionTtype, payload, static_cast<long>(1 + length));
}

// IAC SE: acts on the subnegotiation gathered in sb_buffer.
void finish_subnegotiation() {
    if (engine.sb_length == 0) return;
    switch (engine.sb_buffer[0]) {
        case kOptionTtype:
            if (engine.sb_length >= 2 && engine.sb_buffer[1] == kTtypeSend &&
                engine.door_option_on[kOptionTtype]) {
                answer_terminal_type();
            }
            break;
        case kOptionGmcp:
            if (engine.game_option_on[kOptionGmcp]) {
                engine.sb_buffer[engine.sb_length] = 0;
                gmcp_handle_message(reinterpret_cast<const char*>(engine.sb_buffer + 1));
            }
            break;
        case kOptionMsdp:
            if (engine.game_option_on[kOptionMsdp]) {
                msdp_handle_message(engine.sb_buffer + 1, engine.sb_length - 1);
            }
            break;
        case kOptionMccp2:
            // From the next byte on, the game's stream is compressed.
            if (engine.game_option_on[kOptionMccp2] && !mccp.mccp_on && mccp_start()) {
                log_trace("mccp2: compression on");
            }
            break;
        default:
            break;
    }
}

// Keeps a subnegotiation byte while there is room; an overlong one is cut
// and still acted on at IAC SE.
void sb_append(uint8_t byte) {
    if (engine.sb_length < kSbMostStored) engine.sb_buffer[engine.sb_length++] = byte;
}

// The byte after IAC (also after an IAC inside a subnegotiation that is
// neither IAC nor SE, which abandons the subnegotiation).
void command_byte(uint8_t byte) {
    engine.state = TelnetState::Data;
    switch (byte) {
        case kEor:
        case kGa:
            end_of_prompt();
            break;
        case kAyt:
            send_to_game("YES\r\n", 5);
            break;
        case kSb:
            engine.sb_length = 0;
            engine.state = TelnetState::Subneg;
            break;
        case kWill:
        case kWont:
        case kDo:
        case kDont:
            engine.pending_verb = byte;
            engine.state = TelnetState::Option;
            break;
        case kIac:
            // An escaped 255 is text, but not counted as such.
            ansi_parser_feed(kIac);
            break;
        default:
            // NOP, DM, BRK, IP, AO, EC, EL, a stray SE, and every byte below
            // EOR, which is no telnet command at all.
            break;
    }
}

// The position of the first IAC in bytes[from, length), or length.
size_t next_iac(const uint8_t* bytes, size_t from, size_t length) {
    const void* iac = memchr(bytes + from, kIac, length - from);
    return iac != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - bytes) : length;
}

}  // namespace

const TelnetEngine& telnet = engine;

void telnet_feed(uint8_t byte) {
    switch (engine.state) {
        case TelnetState::Data:
            if (byte == kIac) {
                engine.state = TelnetState::Command;
            } else {
                ++engine.text_count;
                ansi_parser_feed(byte);
            }
            break;
        case TelnetState::Command:
            command_byte(byte);
            break;
        case TelnetState::Option:
            engine.state = TelnetState::Data;
            negotiate(engine.pending_verb, byte);
            break;
        case TelnetState::Subneg:
            if (byte == kIac) {
                engine.state = TelnetState::SubnegIac;
            } else {
                sb_append(byte);
            }
            break;
        case TelnetState::SubnegIac:
            if (byte == kSe) {
                engine.state = TelnetState::Data;
                finish_subnegotiation();
            } else if (byte == kIac) {
                engine.state = TelnetState::Subneg;
                sb_append(kIac);
            } else {
                command_byte(byte);
            }
            break;
    }
}

size_t telnet_feed_block(const uint8_t* bytes, size_t length) {
    const bool compressed = mccp.mccp_on;
    size_t i = 0;
    while (i < length) {
        const bool text = engine.state == TelnetState::Data;
        if ((text || engine.state == TelnetState::Subneg) && bytes[i] != kIac) {
            // A run up to the next IAC: text for the parser, or the body of
            // a subnegotiation.
            const size_t end = next_iac(bytes, i, length);
            if (text) {
                engine.text_count += static_cast<uint32_t>(end - i);
                ansi_parser_feed_block(bytes + i, end - i);
            } else {
                size_t kept = end - i;
                if (kept > kSbMostStored - engine.sb_length)
                    kept = kSbMostStored - engine.sb_length;
                memcpy(engine.sb_buffer + engine.sb_length, bytes + i, kept);
                engine.sb_length += kept;
            }
            i = end;
            continue;
        }
        telnet_feed(bytes[i++]);
        if (!compressed && mccp.mccp_on) break;
    }
    return i;
}

void telnet_reset() {
    engine.state = TelnetState::Data;
    engine.pending_verb = 0;
    memset(engine.game_option_on, 0, sizeof engine.game_option_on);
    memset(engine.door_option_on, 0, sizeof engine.door_option_on);
    engine.sb_length = 0;
    engine.ttype_cycle = 0;
    engine.text_count = 0;
    engine.server_echo = false;
    mccp_reset();
    scrollback_set_prompt_pending(false);
    scrollback_set_skip_next_lf(false);
}

void telnet_game_option_off(uint8_t option) {
    engine.game_option_on[option] = false;
}

void telnet_stop_game_option(uint8_t option) {
    engine.game_option_on[option] = false;
    send_answer(kDont, option);
}

bool server_echo() {
    return engine.server_echo;
}

void set_server_echo(bool on) {
    engine.server_echo = on;
}
