// The game's addresses: literals of both families looked up without DNS,
// the families taking turns in the order of connecting, and how the log
// names an end point.
#include "game/game_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace {

// A list entry for an address literal.
GameAddress address_of(const char* text, int port = 23) {
    GameAddressList list{};
    sockaddr_in6 v6{};
    sockaddr_in v4{};
    if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        game_addresses_add(&list, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
    } else {
        inet_pton(AF_INET, text, &v4.sin_addr);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        game_addresses_add(&list, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    }
    return list.entries[0];
}

// The list as the log names its entries, joined with blanks.
std::string names(const GameAddressList& list) {
    std::string out;
    for (int i = 0; i < list.count; ++i) {
        char text[80];
        game_endpoint_text("h", &list.entries[i], 23, text, sizeof text);
        out += (i > 0 ? " " : "") + std::string(text);
    }
    return out;
}

}  // namespace

TEST(GameAddresses, LiteralsOfBothFamiliesAreLookedUpWithOrWithoutBrackets) {
    struct Case {
        const char* host;
        int family;
        const char* name;
    };
    const Case cases[] = {
        {"127.0.0.1", AF_INET, "h [127.0.0.1]:23"},
        {"::1", AF_INET6, "h [::1]:23"},
        {"[::1]", AF_INET6, "h [::1]:23"},
        {"[2001:db8::7]", AF_INET6, "h [2001:db8::7]:23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        GameAddressList list{};
        ASSERT_EQ(game_addresses_lookup(c.host, 23, &list), 0);
        ASSERT_EQ(list.count, 1);
        EXPECT_EQ(reinterpret_cast<const sockaddr*>(&list.entries[0].address)->sa_family, c.family);
        EXPECT_EQ(names(list), c.name);
    }
}

TEST(GameAddresses, TheFamiliesTakeTurnsStartingWithTheFirst) {
    struct Case {
        std::vector<const char*> found;
        const char* tried;
    };
    const Case cases[] = {
        {{"::1", "::2", "10.0.0.1", "10.0.0.2"},
         "h [::1]:23 h [10.0.0.1]:23 h [::2]:23 h [10.0.0.2]:23"},
        {{"10.0.0.1", "::1", "::2", "::3", "10.0.0.2"},
         "h [10.0.0.1]:23 h [::1]:23 h [10.0.0.2]:23 h [::2]:23 h [::3]:23"},
        {{"::1", "::2", "::3"}, "h [::1]:23 h [::2]:23 h [::3]:23"},
        {{"10.0.0.1", "::1"}, "h [10.0.0.1]:23 h [::1]:23"},
        {{"10.0.0.1"}, "h [10.0.0.1]:23"},
    };
    for (const Case& c : cases) {
        GameAddressList list{};
        for (const char* text : c.found) list.entries[list.count++] = address_of(text);
        game_addresses_interleave(&list);
        EXPECT_EQ(names(list), c.tried);
    }
}

TEST(GameAddresses, AListHoldsAtMostAsManyAsOneWaitTakes) {
    GameAddressList list{};
    const GameAddress one = address_of("10.0.0.1");
    for (int i = 0; i < kMaxGameAddresses + 3; ++i) {
        game_addresses_add(&list, reinterpret_cast<const sockaddr*>(&one.address), one.length);
    }
    EXPECT_EQ(list.count, kMaxGameAddresses);
}

TEST(GameAddresses, TheLogNamesTheHostAndTheAddressWhenTheyDiffer) {
    struct Case {
        const char* host;
        const char* address;  // null: the host alone
        const char* text;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.1:4000"},
        {"127.0.0.1", nullptr, "127.0.0.1:4000"},
        {"::1", "::1", "[::1]:4000"},
        {"[::1]", "::1", "[::1]:4000"},
        {"[::1]", nullptr, "[::1]:4000"},
        {"game.example.org", "192.0.2.7", "game.example.org [192.0.2.7]:4000"},
        {"game.example.org", "2001:db8::7", "game.example.org [2001:db8::7]:4000"},
        {"game.example.org", nullptr, "game.example.org:4000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[200];
        GameAddress address{};
        if (c.address != nullptr) address = address_of(c.address, 4000);
        // The address's own port counts; the host alone takes the one given.
        game_endpoint_text(c.host, c.address != nullptr ? &address : nullptr,
                           c.address != nullptr ? 1 : 4000, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}
