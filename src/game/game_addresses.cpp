#include "game/game_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

#include "platform/text.h"

namespace {

// The numeric text of an address ("127.0.0.1", "::1"); empty when it is of
// neither family.
void address_text(const GameAddress& entry, char* out, size_t size) {
    out[0] = '\0';
    const sockaddr* address = reinterpret_cast<const sockaddr*>(&entry.address);
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, out,
                  static_cast<socklen_t>(size));
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, out,
                  static_cast<socklen_t>(size));
    }
}

int family_of(const GameAddress& entry) {
    return reinterpret_cast<const sockaddr*>(&entry.address)->sa_family;
}

int port_of(const GameAddress& entry) {
    const sockaddr* address = reinterpret_cast<const sockaddr*>(&entry.address);
    if (address->sa_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

}  // namespace

void game_host_plain(const char* host, char* out, size_t size) {
    const size_t length = strlen(host);
    if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
        format_bounded(out, size, "%.*s", static_cast<int>(length - 2), host + 1);
    } else {
        copy_bounded(out, host, size);
    }
}

void game_addresses_add(GameAddressList* list, const sockaddr* address, socklen_t length) {
    if (list->count >= kMaxGameAddresses || length > sizeof(sockaddr_storage)) return;
    GameAddress& entry = list->entries[list->count++];
    memset(&entry, 0, sizeof entry);
    memcpy(&entry.address, address, length);
    entry.length = length;
}

int game_addresses_lookup(const char* host, int port, GameAddressList* list) {
    list->count = 0;
    char name[kHostSize];
    game_host_plain(host, name, sizeof name);
    char service[16];
    format_bounded(service, sizeof service, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = getaddrinfo(name, service, &hints, &found);
    if (code != 0) return code;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
            game_addresses_add(list, a->ai_addr, a->ai_addrlen);
        }
    }
    freeaddrinfo(found);
    game_addresses_interleave(list);
    return 0;
}

void game_addresses_interleave(GameAddressList* list) {
    if (list->count < 3) return;
    const int first_family = family_of(list->entries[0]);
    GameAddress first[kMaxGameAddresses];
    GameAddress other[kMaxGameAddresses];
    int first_count = 0;
    int other_count = 0;
    for (int i = 0; i < list->count; ++i) {
        if (family_of(list->entries[i]) == first_family) {
            first[first_count++] = list->entries[i];
        } else {
            other[other_count++] = list->entries[i];
        }
    }
    int n = 0;
    for (int i = 0; i < first_count || i < other_count; ++i) {
        if (i < first_count) list->entries[n++] = first[i];
        if (i < other_count) list->entries[n++] = other[i];
    }
}

void game_endpoint_text(const char* host, const GameAddress* address, int port, char* out,
                        size_t size) {
    char plain[kHostSize];
    game_host_plain(host, plain, sizeof plain);
    char text[INET6_ADDRSTRLEN] = "";
    if (address != nullptr) {
        address_text(*address, text, sizeof text);
        port = port_of(*address);
    }
    unsigned char ignored[sizeof(in6_addr)];
    const bool v6_literal = inet_pton(AF_INET6, plain, ignored) == 1;
    if (address == nullptr || text[0] == '\0' || strcmp(text, plain) == 0 || v6_literal) {
        if (v6_literal) {
            format_bounded(out, size, "[%s]:%d", plain, port);
        } else {
            format_bounded(out, size, "%s:%d", plain, port);
        }
        return;
    }
    format_bounded(out, size, "%s [%s]:%d", plain, text, port);
}
