// The command history: the lines the caller sent, for Up and Down (Ctrl-P,
// Ctrl-N) to bring back. One history file per caller and game server in the
// caller's folder keeps it from one visit to the next.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kHistoryEntries = 100;

struct CommandHistory {
    char* entries[kHistoryEntries];    // oldest first; each its own allocated copy
    uint32_t stamps[kHistoryEntries];  // tick at which each entry was added
    int count;                         // 0..kHistoryEntries
    int loaded_count;                  // oldest entries read from the file this visit
    int browse_index;                  // count: not browsing; below: the entry shown
};

// Read-only view; the functions below change it.
extern const CommandHistory& command_history;

// Frees every entry and empties the history.
void history_reset();

// Stores a sent line as the newest entry, unless it is empty or repeats the
// newest entry. A full history drops its oldest entry first.
void history_add(const char* line);

// The path of the current server's history file in the caller's folder.
void history_file_path(char* out, size_t size);

// Replaces the history with the current server's history file: the newest
// kHistoryEntries lines of it. No file gives an empty history.
void history_load();

// Writes the history to the current server's history file. The file is
// replaced whole, so a failed write leaves the old file as it was; the
// failure is logged ("can't write" and the path) and gives false.
bool history_save();

// Up: shows the next older entry, keeping the caller's own text first.
// Nothing happens while the caller types a secret.
void history_older();

// Down: shows the next newer entry, and at the end the caller's own text.
// Nothing happens while the caller types a secret.
void history_newer();

// Ends browsing: the input line is the caller's own again.
void history_end_browsing();

// Drops the entries added in the last five seconds (never those read from
// the file). The password guard calls it when password mode begins: the
// newest lines may have been typed into a password prompt that the door did
// not recognise in time.
void forget_recent_history();
