// The telnet engine (RFC 854; EOR from RFC 885, NAWS from RFC 1073, TTYPE
// from RFC 1091 with the MTTS convention; MCCP2, GMCP and MSDP as MUDs use
// them): every byte from the game passes through it, one at a time. It
// separates telnet commands from text, answers the game's negotiations,
// gathers subnegotiations (terminal type, the start of MCCP2, GMCP and MSDP
// messages), notices the end of prompts and hands text on to the ANSI parser.
//
// The door never opens a negotiation: everything it sends is an answer.
// It lets the game echo and send EOR, agrees to MCCP2, GMCP and MSDP when
// the server's settings allow them, performs SGA, TTYPE and NAWS when asked,
// and refuses everything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/telnet_bytes.h"

enum class TelnetState {
    Data,       // text
    Command,    // after IAC
    Option,     // after IAC WILL, WONT, DO or DONT
    Subneg,     // inside IAC SB
    SubnegIac,  // IAC seen inside a subnegotiation
};

constexpr size_t kSbBufferSize = 65536;
constexpr size_t kSbMostStored = kSbBufferSize - 1;  // one byte stays free for a terminating zero
constexpr int kTtypeCycleLength = 4;

struct TelnetEngine {
    TelnetState state;
    uint8_t pending_verb;              // WILL, WONT, DO or DONT waiting for its option byte
    bool game_option_on[256];          // the door answered DO: the game performs the option
    bool door_option_on[256];          // the door answered WILL: the door performs the option
    uint8_t sb_buffer[kSbBufferSize];  // option byte first, then the payload
    size_t sb_length;                  // 0..kSbMostStored; later bytes are dropped
    int ttype_cycle;                   // 0..3: which terminal-type answer comes next
    uint32_t text_count;               // text bytes handed to the ANSI parser this visit
    bool server_echo;                  // the game performs ECHO
};

// Read-only view; the functions below change it.
extern const TelnetEngine& telnet;

// One byte from the game (inflated already while MCCP2 is on).
void telnet_feed(uint8_t byte);

// A block of bytes from the game: the same as telnet_feed for each byte in
// turn, with runs of text handed to the ANSI parser whole. Stops right after
// a subnegotiation that starts MCCP2 (the bytes behind it are compressed)
// and gives the count of bytes used: length unless compression started.
size_t telnet_feed_block(const uint8_t* bytes, size_t length);

// The start of a visit: state Data, every option off, terminal-type cycle
// and text count at 0, no echo, compression back to its start (mccp_reset),
// no prompt pending and no line feed to swallow.
void telnet_reset();

// Forgets that the game performs an option without answering it: MCCP2's
// stream has ended, so a new start needs a new WILL and DO.
void telnet_game_option_off(uint8_t option);

// The door stops an option the game performs: forgets it and answers DONT,
// as to a WILL it refuses (MCCP2's stream was damaged or a bomb).
void telnet_stop_game_option(uint8_t option);

// Whether the game performs ECHO: while it does, the caller is taken to be
// typing a secret.
bool server_echo();
void set_server_echo(bool on);
