// DOOR32.SYS, the drop file in which the BBS says who the caller is and
// which inherited socket descriptor reaches them (unless the command line
// says the caller is elsewhere: on standard input and output, or on a
// loopback port).
#pragma once

#include "platform/files.h"

struct DropFile {
    int caller_socket;      // the caller's telnet socket; -1 until the check passes
    char caller_alias[64];  // line 7, at most 63 characters; "caller" by default
    int minutes_left;       // line 9; 0 or less means no BBS time limit
    int node_number;        // line 11
};

// Read-only view; drop_file_load fills it.
extern const DropFile& drop_file;

void drop_file_reset();

enum class DropFileStatus { Ok, CantOpen, NotTelnet };

// What lines 1 and 2 must say.
enum class DropFileCheck {
    // The caller is on the socket line 2 names: comm type 2 (telnet), or 0
    // as some BBSes write for their telnet callers, and a descriptor that is
    // an open stream socket. Anything else is a local caller, a file or a
    // pipe, and is refused.
    TelnetSocket,
    // The command line names the caller's link: lines 1 and 2 are read but
    // not used.
    CallerElsewhere,
};

struct DropFileResult {
    DropFileStatus status;
    char path[kFilePathSize];  // the path opened, or the last one tried
    int comm_type;             // line 1, -1 when missing
    long handle;               // line 2, -1 when missing
};

// Finds and reads the drop file named by the command line's path word (a
// ".sys" file, or a folder holding door32.sys or DOOR32.SYS) and checks
// lines 1 and 2 as check says. Sets caller_alias, minutes_left and
// node_number from the file, and caller_socket when the socket check
// passes. A failure is only returned: start-up reports it and ends the run.
DropFileResult drop_file_load(const char* path_word,
                              DropFileCheck check = DropFileCheck::TelnetSocket);

// Sets the values directly (tests that need a caller without a file).
void drop_file_set(const DropFile& values);
