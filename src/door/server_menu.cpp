#include "door/server_menu.h"

#include <stdio.h>
#include <string.h>

#include "caller/caller_output.h"
#include "caller/key_decoder.h"
#include "door/caller_folder.h"
#include "door/caller_texts.h"
#include "door/log.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "platform/files.h"
#include "platform/text.h"
#include "play/limits.h"
#include "play/play_loop.h"
#include "terminal/renderer.h"

namespace {

constexpr int kWideColumn = 38;  // the column width on screens wider than 81
constexpr int kWideScreenFrom = 82;
constexpr int kRowsAroundEntries = 12;  // title, footer and prompt rows of a page
constexpr int kKeyWaitMs = 60000;
constexpr size_t kSettingsPieceSize = 80;  // a line is read 79 bytes at a time
constexpr size_t kSettingsLineSize = 64;   // "Last=", a section name, the line end
const char kLastKey[] = "Last=";

ServerMenu menu;

// The layout for this caller's screen and this server list.
MenuGeometry geometry() {
    return menu_geometry(startup.screen_width, startup.screen_height, server_list.server_count);
}

// The caller's last choice, from the settings file: the last "Last=" line
// counts. No file, or no such line, leaves none.
void read_last_server_name() {
    menu.last_server_name[0] = '\0';
    char path[kCallerFilePathSize];
    settings_file_path(path, sizeof path);
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return;
    char piece[kSettingsPieceSize];
    const size_t key_length = strlen(kLastKey);
    while (read_line(file, piece, sizeof piece)) {
        if (!starts_with_ignore_case(piece, kLastKey)) continue;
        char* value = piece + key_length;
        trim(value);
        copy_bounded(menu.last_server_name, value, sizeof menu.last_server_name);
    }
    fclose(file);
}

// Remembers the choice before it is played, so that it survives a visit
// that ends with a hang-up. A failed write loses only the new choice.
void write_last_server_name(const ServerEntry& entry) {
    char path[kCallerFilePathSize];
    settings_file_path(path, sizeof path);
    char line[kSettingsLineSize];
    format_bounded(line, sizeof line, "Last=%s\n", entry.section);
    if (!replace_file(path, line, strlen(line))) log_line("can't write %s", path);
}

// Cursor forward by count columns. A count of 0 sends nothing: terminals
// read "ESC [ 0 C" as one column.
void move_right(int count) {
    if (count > 0) caller_printf("\x1b[%dC", count);
}

// A line of text centred on the screen, in a colour, followed by after.
void draw_centred(const char* text, const char* colour, const char* after) {
    move_right((startup.screen_width - static_cast<int>(strlen(text))) / 2);
    caller_printf("%s%s\x1b[0m%s", colour, text, after);
}

// One numbered entry: its place in the whole list in bright yellow between
// dark grey parentheses, and its name cut and padded to the column.
void draw_entry(int index, int column_width) {
    caller_printf("\x1b[1;30m(\x1b[1;33m%2d\x1b[1;30m) \x1b[0;37m%-*.*s", index + 1,
                  column_width - 5, column_width - 6, display_name(server_list.entries[index]));
}

// Draws the page shown: title, entries down the left column and then the
// right, the page and leave items, the Enter-alone line when there is a
// last choice, and the prompt with the cursor after it. Typed digits are
// forgotten.
void draw_page() {
    const MenuGeometry g = geometry();
    release_scroll_region();
    caller_printf("\x1b[0m\x1b[2J\x1b[1;1H\r\n");
    draw_centred(caller_text(TextId::MenuTitle), "\x1b[1;36m", "\r\n");
    draw_centred(caller_text(TextId::MenuSubtitle), "\x1b[36m", "\r\n\r\n");

    const int first = menu.page * g.per_page;
    int on_page = server_list.server_count - first;
    if (on_page > g.per_page) on_page = g.per_page;
    const int lines = (on_page + 1) / 2;
    for (int r = 0; r < lines; ++r) {
        caller_printf("\x1b[%dC", g.indent);
        draw_entry(first + r, g.column_width);
        if (r + lines < on_page) draw_entry(first + r + lines, g.column_width);
        caller_printf("\r\n");
    }

    caller_printf("\r\n  ");
    if (menu.page + 1 < g.pages) {
        caller_printf("\x1b[1;30m(\x1b[1;33m]\x1b[1;30m) \x1b[0;37m%s  ",
                      caller_text(TextId::MenuNextPage));
    }
    if (menu.page > 0) {
        caller_printf("\x1b[1;30m(\x1b[1;33m[\x1b[1;30m) \x1b[0;37m%s  ",
                      caller_text(TextId::MenuPreviousPage));
    }
    caller_printf("\x1b[1;30m(\x1b[1;33mQ\x1b[1;30m) \x1b[0;37m%s\r\n\r\n",
                  caller_text(TextId::MenuLeave));

    const ServerEntry* last = find_server(menu.last_server_name);
    if (menu.last_server_name[0] != '\0' && last != nullptr) {
        caller_printf("  \x1b[0;36m%s \x1b[1;37m%s\x1b[0m\r\n", caller_text(TextId::MenuEnterAlone),
                      display_name(*last));
    }
    caller_printf("  \x1b[1;37m%s\x1b[0m ", caller_text(TextId::MenuPrompt));
    menu.typed_count = 0;
    menu.typed_digits[0] = '\0';
}

// The menu as it starts, and as it comes back after a visit: the last
// choice read anew, page 0.
void build_menu() {
    read_last_server_name();
    menu.page = 0;
    draw_page();
}

// Takes the typed digits back off the screen.
void erase_typed_digits() {
    for (int i = 0; i < menu.typed_count; ++i) caller_printf("\b \b");
    menu.typed_count = 0;
    menu.typed_digits[0] = '\0';
}

// Plays one entry. Gives true when the menu should come back afterwards.
bool play(const ServerEntry& entry) {
    set_current_server(&entry);
    write_last_server_name(entry);
    run_play_loop();
    return !stay_over();
}

// Enter: the typed number, or the last choice when nothing is typed. Gives
// false when the menu ends.
bool choose() {
    if (menu.typed_count > 0) {
        int v = read_decimal_int(menu.typed_digits);
        if (v < 1 || v > server_list.server_count) {
            erase_typed_digits();
            return true;
        }
        if (!play(server_list.entries[v - 1])) return false;
        build_menu();
        return true;
    }
    const ServerEntry* last = find_server(menu.last_server_name);
    if (menu.last_server_name[0] == '\0' || last == nullptr) return true;
    if (!play(*last)) return false;
    build_menu();
    return true;
}

}  // namespace

const ServerMenu& server_menu = menu;

// Two columns of entries centred on the screen (38 wide once there is room),
// and as many entries per page as the rows between the title and the prompt
// hold.
MenuGeometry menu_geometry(int screen_width, int screen_height, int server_count) {
    MenuGeometry g;
    g.column_width = screen_width >= kWideScreenFrom ? kWideColumn : (screen_width - 4) / 2;
    g.per_page = 2 * (screen_height - kRowsAroundEntries);
    g.pages = (server_count + g.per_page - 1) / g.per_page;
    g.indent = (screen_width - 2 * g.column_width) / 2 + 1;
    return g;
}

// A menu that has not been shown (tests).
void server_menu_reset() {
    menu = ServerMenu{};
}

void show_server_menu() {
    if (stay_over()) return;
    build_menu();
    for (;;) {
        const KeyCode key = wait_key(kKeyWaitMs);
        if (stay_over() || is_leave_key(key)) return;
        const int pages = geometry().pages;
        switch (key) {
            case KeyNone:
                break;
            case 'Q':
            case 'q':
                return;
            case ']':
                if (menu.page + 1 < pages) {
                    ++menu.page;
                    draw_page();
                }
                break;
            case '[':
                if (menu.page > 0) {
                    --menu.page;
                    draw_page();
                }
                break;
            case KeyCtrlL:
                draw_page();
                break;
            case KeyBackspace:
            case KeyDel:
                if (menu.typed_count > 0) {
                    caller_printf("\b \b");
                    menu.typed_digits[--menu.typed_count] = '\0';
                }
                break;
            case KeyEnter:
                if (!choose()) return;
                break;
            default:
                if (key >= '0' && key <= '9' && menu.typed_count < kMaxTypedDigits) {
                    caller_printf("%c", key);
                    menu.typed_digits[menu.typed_count++] = static_cast<char>(key);
                    menu.typed_digits[menu.typed_count] = '\0';
                }
                break;
        }
    }
}
