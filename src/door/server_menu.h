// The server menu: the servers of taliver.ini in two numbered columns, in
// pages sized to the caller's screen. The caller types a number and Enter,
// or Enter alone for the server chosen last time (remembered in the caller's
// settings.ini); the choice is played and the menu comes back afterwards,
// until the caller leaves for the BBS, hangs up or a limit is reached.
#pragma once

// The layout of a menu page for a screen and a list.
struct MenuGeometry {
    int column_width;  // columns one entry takes (one more from entry 100 on)
    int per_page;      // servers on a full page
    int pages;
    int indent;  // columns before each line of entries
};

MenuGeometry menu_geometry(int screen_width, int screen_height, int server_count);

constexpr int kMaxTypedDigits = 3;

struct ServerMenu {
    int page;                   // the page shown, from 0
    char last_server_name[40];  // from the settings file; empty when none
    char typed_digits[kMaxTypedDigits + 1];
    int typed_count;
};

// Read-only view, for tests; show_server_menu changes it.
extern const ServerMenu& server_menu;

// Runs the menu until the caller leaves it, the caller's link fails or a
// limit of the caller's stay is reached. Needs a non-empty server list.
void show_server_menu();

// Page 0, nothing remembered, nothing typed (tests).
void server_menu_reset();
