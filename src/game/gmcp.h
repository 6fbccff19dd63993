// GMCP (telnet option 201, the Generic MUD Communication Protocol): the
// greeting the door sends when the game agrees to it, and the character
// vitals (hit points, mana and the like) read from the game's Char.Vitals
// and Char.MaxStats messages for the status line.
#pragma once

#include <cstddef>

constexpr int kMaxVitals = 48;
constexpr size_t kVitalNameSize = 20;   // at most 19 characters
constexpr size_t kVitalValueSize = 24;  // at most 23 characters

struct VitalEntry {
    char name[kVitalNameSize];    // in the case in which it first arrived
    char value[kVitalValueSize];  // the text as the game sent it, numbers included
};

// Which protocol fills the table. A game may offer both GMCP and MSDP: once
// GMCP has sent vitals, the table is GMCP's for the rest of the visit.
enum class VitalsSource { None, Gmcp, Msdp };

struct VitalsTable {
    VitalEntry entries[kMaxVitals];
    int count;
    VitalsSource source;
};

// Read-only view; vitals_set fills it, vitals_reset empties it.
extern const VitalsTable& vitals;

// Stores a vital by name, ignoring case: an existing name gets the new value;
// a new name is appended while there is room and ignored once the table is full.
void vitals_set(const char* name, const char* value);

// Empties the table (at the start of every visit).
void vitals_reset();

// Takes the table for source before it stores values. GMCP always gets it,
// emptied first when MSDP has filled it; MSDP gets it unless GMCP has it,
// and is told no (false) then.
bool vitals_claim(VitalsSource source);

// The value stored under name, ignoring case; null when there is none.
const char* vitals_value(const char* name);

// Greets the game and announces the packages the door reads: Core.Hello,
// then Core.Supports.Set, each as one subnegotiation.
void gmcp_send_greeting();

// Handles one GMCP message (package name and JSON, zero-terminated): logs it
// when debug logging is on and stores the members of Char.Vitals and
// Char.MaxStats objects, taking the table from MSDP. Broken JSON is read as
// far as it makes sense.
void gmcp_handle_message(const char* message);

// Reads a JSON string whose opening quotation mark is at quote into out
// (size bytes, always terminated; longer strings are cut). A backslash makes
// the next character plain; every byte outside 0x20..0x7E is stored as '?'.
// Gives the position after the closing quotation mark, or of the terminating
// zero when the string is not closed.
const char* read_json_string(const char* quote, char* out, size_t size);
