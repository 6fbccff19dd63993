// The caller's terminal as tests see it: libvterm at the caller's screen
// size, fed what the door sends. The door speaks CP437, so every byte is
// turned into its Unicode character first (control bytes and escape
// sequences are ASCII and pass unchanged). Rows and columns count from 0.
#pragma once

#include <cstdint>
#include <string>

struct VTerm;
struct VTermScreen;

// One cell of the emulated screen.
struct ScreenCell {
    uint32_t ch;  // the Unicode character; a blank for an empty cell
    int fg;       // ANSI colour index 0..15 (0 black, 1 red, 2 green, 3 yellow,
                  // 4 blue, 5 magenta, 6 cyan, 7 white; 8..15 bright); 7 by default
    int bg;       // ANSI colour index; 0 by default
    bool bold;

    // The PC text attribute the cell shows: PC foreground in bits 0-2 (bright
    // in bit 3, from bold or a bright index), PC background in bits 4-6.
    uint8_t pc_attribute() const;
};

// The PC colour (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
// 7 grey) of an ANSI colour index 0..7, and back: the same swap both ways.
int ansi_to_pc_colour(int ansi);

class CallerScreen {
   public:
    CallerScreen(int columns, int rows);
    ~CallerScreen();
    CallerScreen(const CallerScreen&) = delete;
    CallerScreen& operator=(const CallerScreen&) = delete;

    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // Feeds bytes the door sent (CP437 and escape sequences).
    void feed(const std::string& cp437);
    // Feeds bytes that are UTF-8 already, as a UTF-8 terminal receives them.
    void feed_utf8(const std::string& text);

    // What the terminal has answered since the last call (a cursor-position
    // report, for instance), to be sent back to the door.
    std::string take_replies();

    // One row as UTF-8 text, without its trailing blanks.
    std::string row_text(int row) const;
    // Every row, joined with "\n".
    std::string text() const;
    ScreenCell cell(int row, int col) const;
    int cursor_row() const;
    int cursor_col() const;

   private:
    int columns_;
    int rows_;
    VTerm* vterm_;
    VTermScreen* screen_;
};

// A Unicode character as UTF-8.
std::string utf8(uint32_t ch);
