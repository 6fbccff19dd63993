// The server list, "taliver.ini" beside the executable: one section per
// game server and a global section with the door-wide settings.
#pragma once

#include "platform/net.h"
#include "terminal/charset.h"

struct ServerEntry {
    char section[40];  // the section name: the server's identifier
    char name[64];     // display name; the section name unless Name is given
    char name_es[64];  // Spanish display name, used when set
    char host[kHostSize];
    char term_type[40];  // the terminal type the door gives first; empty: its own
    int32_t port;        // 1..65535 for every entry in the list
    Charset charset;
    bool mccp;        // whether the door agrees to MCCP2 compression
    bool gmcp;        // whether the door agrees to GMCP
    bool msdp;        // whether the door agrees to MSDP
    bool tls;         // whether the game speaks TLS on its port
    bool tls_verify;  // whether the game's TLS certificate is checked
};

constexpr int kMaxServers = 200;

struct ServerList {
    ServerEntry entries[kMaxServers];
    int server_count = 0;
    int idle_minutes = 60;   // global Idle: the idle limit; 0 or less means none
    bool debug_log = false;  // global Debug: the telnet, GMCP and MCCP2 trace lines
};

// Read-only view; load_server_list fills it.
extern const ServerList& server_list;

// The server being played (a pointer into the list, or a test's own entry);
// null when none.
const ServerEntry* current_server();
void set_current_server(const ServerEntry* entry);

// Empty list, default settings, no current server.
void server_list_reset();

// Reads taliver.ini from the executable's folder, then drops the entries
// without a Host or with a Port outside 1..65535, logging each.
void load_server_list();

// The first entry whose section equals name, ignoring case; null when none.
const ServerEntry* find_server(const char* name);

// The game's character set: the current server's, UTF-8 when none is set.
Charset server_charset();

// The name to show: the Spanish one when Spanish texts are on and it is set.
const char* display_name(const ServerEntry& entry);
