#include "compact_update.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kAnsiDigits[] = "04261537";  // ANSI digit of each PC colour 0..7
constexpr uint8_t kDefaultAttribute = 0x07;

int foreground(uint8_t attribute) {
    return attribute & 7;
}
int background(uint8_t attribute) {
    return (attribute >> 4) & 7;
}
bool bright(uint8_t attribute) {
    return (attribute & 8) != 0;
}
bool blank(Cell c) {
    return c.character == ' ';
}

std::string format(const char* pattern, int a, int b = 0) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

// The terminal as the encoder drives it: its picture, cursor and pen.
class Encoder {
   public:
    Encoder(const Frame& before, int width, int height) : width_(width), height_(height) {
        std::memcpy(screen_, before, sizeof screen_);
    }

    std::string run(const Frame& after, bool scroll, int cursor_row, int cursor_column) {
        if (scroll) scroll_region(after);
        for (int y = 0; y < height_; ++y) update_row(after, y);
        move_to(cursor_row - 1, cursor_column - 1);
        return out_;
    }

   private:
    // Scrolls the output region by the distance that lines up most rows.
    void scroll_region(const Frame& after) {
        const int rows = height_ - 2;
        int best = 0;
        int best_matches = 0;
        for (int k = 1; k < rows; ++k) {
            int matches = 0;
            for (int i = 0; i + k < rows; ++i) matches += rows_alike(after[i], screen_[i + k]);
            if (matches > best_matches) {
                best_matches = matches;
                best = k;
            }
        }
        if (best == 0) return;
        if (!pen_known_ || background(pen_) != 0) set_pen(kDefaultAttribute);
        out_ += format("\x1b[1;%dr", rows);
        out_ += best == 1 ? std::string("\x1b[S") : format("\x1b[%dS", best);
        out_ += "\x1b[r";
        cursor_y_ = 0;
        cursor_x_ = 0;
        for (int i = 0; i < rows; ++i) {
            if (i + best < rows) {
                std::memcpy(screen_[i], screen_[i + best], sizeof screen_[i]);
            } else {
                for (int x = 0; x < kFrameColumns; ++x) screen_[i][x] = Cell{' ', pen_};
            }
        }
    }

    bool rows_alike(const Cell* a, const Cell* b) const {
        for (int x = 0; x < width_; ++x) {
            if (!cells_look_alike(a[x], b[x])) return false;
        }
        return true;
    }

    void update_row(const Frame& after, int y) {
        const Cell* want = after[y];
        Cell* have = screen_[y];
        int x = 0;
        while (x < width_) {
            if (cells_look_alike(want[x], have[x])) {
                ++x;
                continue;
            }
            // The rest of the row one blank background: erase it, if cheaper.
            int end = width_;
            while (end > x && blank(want[end - 1]) &&
                   background(want[end - 1].attribute) == background(want[x].attribute)) {
                --end;
            }
            if (end == x && blank(want[x])) {
                move_to(y, x);
                if (!pen_known_ || background(pen_) != background(want[x].attribute)) {
                    set_pen(static_cast<uint8_t>((pen_known_ ? pen_ & 0x0F : 7) |
                                                 (want[x].attribute & 0x70)));
                }
                out_ += "\x1b[K";
                for (int k = x; k < width_; ++k) have[k] = Cell{' ', pen_};
                return;
            }
            put(y, x, want[x]);
            have[x] = want[x];
            ++x;
        }
    }

    // Draws one cell, reaching it by a move or by re-sending the cells between.
    void put(int y, int x, Cell cell) {
        if (cursor_y_ == y && cursor_x_ >= 0 && x > cursor_x_ && pen_known_) {
            bool resendable = true;
            for (int k = cursor_x_; k < x && resendable; ++k) {
                Cell c = screen_[y][k];
                resendable = c.attribute == pen_ ||
                             (blank(c) && background(c.attribute) == background(pen_));
            }
            if (resendable && x - cursor_x_ <= static_cast<int>(move_bytes(y, x).size())) {
                for (int k = cursor_x_; k < x; ++k)
                    out_ += static_cast<char>(screen_[y][k].character);
                cursor_x_ = x;
            }
        }
        move_to(y, x);
        const bool colour_unseen =
            blank(cell) && pen_known_ && background(pen_) == background(cell.attribute);
        if (!colour_unseen) set_pen(cell.attribute);
        out_ += static_cast<char>(cell.character);
        ++cursor_x_;
        if (cursor_x_ >= width_) cursor_x_ = -1;  // the pending wrap: position unknown
    }

    // The shortest way from the cursor to (y, x).
    std::string move_bytes(int y, int x) const {
        std::string best;
        if (y == 0 && x == 0) {
            best = "\x1b[H";
        } else if (x == 0) {
            best = format("\x1b[%dH", y + 1);
        } else if (y == 0) {
            best = format("\x1b[;%dH", x + 1);
        } else {
            best = format("\x1b[%d;%dH", y + 1, x + 1);
        }
        if (cursor_x_ < 0 || cursor_y_ < 0) return best;
        std::string other;
        if (y == cursor_y_) {
            if (x == cursor_x_) return "";
            if (x > cursor_x_) {
                other =
                    x - cursor_x_ == 1 ? std::string("\x1b[C") : format("\x1b[%dC", x - cursor_x_);
            } else if (x == 0) {
                other = "\r";
            } else {
                other = cursor_x_ - x == 1 ? std::string("\b") : format("\x1b[%dD", cursor_x_ - x);
            }
        } else if (y == cursor_y_ + 1 && x == 0) {
            other = "\r\n";
        } else if (y == cursor_y_ + 1 && x == cursor_x_) {
            other = "\n";
        }
        return !other.empty() && other.size() < best.size() ? other : best;
    }

    void move_to(int y, int x) {
        out_ += move_bytes(y, x);
        cursor_y_ = y;
        cursor_x_ = x;
    }

    // The shorter of a full colour sequence and one naming only what changed.
    void set_pen(uint8_t attribute) {
        if (pen_known_ && attribute == pen_) return;
        std::string full = "\x1b[0";
        if (bright(attribute)) full += ";1";
        if (foreground(attribute) != 7)
            full += std::string(";3") + kAnsiDigits[foreground(attribute)];
        if (background(attribute) != 0)
            full += std::string(";4") + kAnsiDigits[background(attribute)];
        full = full == "\x1b[0" ? std::string("\x1b[m") : full + "m";
        std::string best = full;
        if (pen_known_) {
            std::string changes;
            auto add = [&changes](const std::string& p) {
                changes += changes.empty() ? p : ";" + p;
            };
            if (bright(attribute) != bright(pen_)) add(bright(attribute) ? "1" : "22");
            if (foreground(attribute) != foreground(pen_))
                add(std::string("3") + kAnsiDigits[foreground(attribute)]);
            if (background(attribute) != background(pen_))
                add(std::string("4") + kAnsiDigits[background(attribute)]);
            std::string incremental = "\x1b[" + changes + "m";
            if (incremental.size() < best.size()) best = incremental;
        }
        out_ += best;
        pen_ = attribute;
        pen_known_ = true;
    }

    Frame screen_;
    int width_;
    int height_;
    int cursor_y_ = -1;
    int cursor_x_ = -1;
    uint8_t pen_ = kDefaultAttribute;
    bool pen_known_ = false;
    std::string out_;
};

}  // namespace

bool cells_look_alike(Cell a, Cell b) {
    if (a.character != b.character) return false;
    if (a.attribute == b.attribute) return true;
    return blank(a) && background(a.attribute) == background(b.attribute);
}

std::string compact_update(const Frame& before, const Frame& after, int width, int height,
                           int cursor_row, int cursor_column) {
    std::string plain = Encoder(before, width, height).run(after, false, cursor_row, cursor_column);
    std::string scrolled =
        Encoder(before, width, height).run(after, true, cursor_row, cursor_column);
    return scrolled.size() < plain.size() ? scrolled : plain;
}
