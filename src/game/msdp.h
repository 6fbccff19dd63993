// MSDP (telnet option 69, the MUD Server Data Protocol): a game sends
// variables as VAR name VAL value inside subnegotiations, and a client asks
// for the ones it wants with REPORT. Many Diku-derived games send their
// vitals this way instead of GMCP. When the game offers MSDP and the
// server's MSDP setting allows it, the telnet engine agrees and the door
// asks for the vitals the status line shows; their values go into the
// vitals table (gmcp.h) under the status line's names, unless GMCP has
// sent vitals in this visit. Values that are tables or arrays are passed
// over; every other variable is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

// MSDP's own bytes inside a subnegotiation.
constexpr uint8_t kMsdpVar = 1;
constexpr uint8_t kMsdpVal = 2;
constexpr uint8_t kMsdpTableOpen = 3;
constexpr uint8_t kMsdpTableClose = 4;
constexpr uint8_t kMsdpArrayOpen = 5;
constexpr uint8_t kMsdpArrayClose = 6;

// The MSDP variables the door asks for and the vitals-table name each is
// stored under.
struct MsdpVital {
    const char* variable;
    const char* vital;
};
extern const MsdpVital kMsdpVitals[];

// Asks the game to report every variable of kMsdpVitals, now and whenever
// it changes: one subnegotiation, VAR "REPORT" followed by a VAL per name.
// Called right after the door has answered IAC WILL 69 with IAC DO 69.
void msdp_send_report();

// Handles one MSDP subnegotiation (its bytes after the option byte): logs
// it when debug logging is on, stores the vitals it carries and asks for a
// render. Nested tables and arrays, unbalanced brackets, a VAR without a
// VAL and overlong names or values never fail: what is not understood is
// passed over, and values are cut to what the table holds.
void msdp_handle_message(const uint8_t* payload, size_t length);
