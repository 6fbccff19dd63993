// Where a game can be reached: the name lookup for both IPv4 and IPv6, the
// addresses put in the order in which connecting tries them (RFC 8305,
// section 4: the families taking turns, starting with the family the system
// prefers), and the texts that name them in the log.
#pragma once

#include <sys/socket.h>

#include <cstddef>

#include "platform/net.h"

// More addresses than connecting can race at once are left out.
constexpr int kMaxGameAddresses = kMostWaitedSockets;

struct GameAddress {
    sockaddr_storage address;
    socklen_t length;
};

struct GameAddressList {
    GameAddress entries[kMaxGameAddresses];
    int count;
};

// Looks host up (a name, an IPv4 address, or an IPv6 address with or
// without brackets) for stream sockets of both families on port, and puts
// the addresses in the order connecting tries them. Gives getaddrinfo's
// result: 0 when the lookup worked (the list may still be empty).
int game_addresses_lookup(const char* host, int port, GameAddressList* list);

// Reorders the list so that the two families take turns, starting with the
// family of the first address; within a family the order stays.
void game_addresses_interleave(GameAddressList* list);

// Adds one address to the list, if there is room (tests build lists this way).
void game_addresses_add(GameAddressList* list, const sockaddr* address, socklen_t length);

// The host without the brackets that may enclose an IPv6 address.
void game_host_plain(const char* host, char* out, size_t size);

// How the log names a game's end point: "host:port", "[v6 address]:port",
// or, when address is given and the host is a name, "host [address]:port".
// With an address, the port is the address's own.
void game_endpoint_text(const char* host, const GameAddress* address, int port, char* out,
                        size_t size);
