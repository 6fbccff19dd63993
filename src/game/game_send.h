// Everything the door sends to the game goes through here: telnet answers,
// GMCP messages and the caller's command lines.
#pragma once

#include <cstdint>

struct GameSend {
    bool game_gone;        // sending failed or the game hung up: nothing more is sent this visit
    bool stopped_reading;  // the game took nothing for the whole send budget
};

// Read-only view; the functions below change it.
extern const GameSend& game_send;

void game_gone_set();
// A new visit: the game is there and reading.
void game_gone_clear();

// Writes length bytes to the game socket, riding out a full send buffer for
// at most 15 seconds over the whole call (in writability waits of 500 ms),
// and not at all once the caller is gone. Any other error, the budget spent
// (which also sets stopped_reading) or a gone caller sets game_gone and
// logs why; the bytes not yet sent are lost. Does nothing once game_gone is
// set or when length <= 0.
void send_to_game(const void* data, long length);

// Sends the telnet subnegotiation IAC SB option <payload> IAC SE in one
// send_to_game call, with every payload byte 255 doubled. A payload too long
// for the 1,023-byte frame is cut; the frame always ends with IAC SE.
void send_subnegotiation(uint8_t option, const void* payload, long length);
