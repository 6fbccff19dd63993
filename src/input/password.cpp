#include "input/password.h"

#include <cstdint>
#include <cstring>

#include "door/startup.h"
#include "game/gmcp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "platform/text.h"
#include "terminal/scrollback.h"

namespace {

// Lower-case words that mark a password prompt. "contrase" is the Spanish
// "contraseña" up to its first letter outside ASCII.
const char* const kPasswordWords[] = {"password", "passphrase", "contrase"};

// Login commands carry the password on the same line.
const char* const kLoginPrefixes[] = {"connect ", "create ", "con "};

constexpr int kBarePromptMost = 2;  // visible characters of a bare prompt such as "> "
constexpr int kLinesAbove = 3;      // lines above a bare prompt that may ask for the password

PasswordGuard guard;

// A character with an ASCII capital folded to lower case: a cell of the
// scrollback, or a byte of a line the caller typed.
char folded(uint8_t c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    return static_cast<char>(c);
}
char folded(Cell cell) {
    return folded(cell.character);
}
char folded(char c) {
    return folded(static_cast<uint8_t>(c));
}

// Whether the first n characters (cells of the game's text, or the bytes of
// a typed line), with ASCII capitals folded to lower case, hold one of the
// password words. Bytes from 128 up are compared as they are. Every prompt
// from the game is looked at, so most positions are passed over on their
// first letter.
template <typename Character>
bool names_password(const Character* cells, int n) {
    for (int start = 0; start < n; ++start) {
        const char first = folded(cells[start]);
        for (const char* word : kPasswordWords) {
            if (first != word[0]) continue;
            int i = 1;
            while (word[i] != '\0' && start + i < n && folded(cells[start + i]) == word[i]) ++i;
            if (word[i] == '\0') return true;
        }
    }
    return false;
}

int visible_count(const Cell* cells, int n) {
    int count = 0;
    for (int x = 0; x < n; ++x) {
        if (cells[x].character != kBlankCharacter) ++count;
    }
    return count;
}

}  // namespace

bool password_prompt_detected() {
    const int col = scrollback.write_column;
    if (col <= 0) return false;
    const int width = screen_columns();
    const int n = col < width ? col : width;
    const Cell* newest = scrollback_current_cells();
    if (names_password(newest, n)) return true;
    if (visible_count(newest, n) > kBarePromptMost) return false;
    // Once the game sends vitals, its prompts carry them: only the newest
    // line can ask for a password then.
    if (vitals.count > 0) return false;
    for (int above = 1; above <= kLinesAbove && above < scrollback.line_count; ++above) {
        const Cell* line = scrollback_line(scrollback.line_count - 1 - above);
        if (visible_count(line, width) == 0) continue;
        return names_password(line, width);
    }
    return false;
}

bool password_mode() {
    return server_echo() || password_prompt_detected();
}

const PasswordGuard& password_guard = guard;

void password_guard_reset() {
    guard.last_password_mode = false;
}

void password_guard_echo_on() {
    forget_recent_history();
}

void password_guard_prompt_end() {
    if (password_mode()) forget_recent_history();
}

void password_guard_look() {
    const bool secret = password_mode();
    if (secret && !guard.last_password_mode) forget_recent_history();
    guard.last_password_mode = secret;
}

bool password_guard_allows_history(const char* line, bool secret) {
    if (secret) return false;
    for (const char* prefix : kLoginPrefixes) {
        if (starts_with_ignore_case(line, prefix)) return false;
    }
    return !names_password(line, static_cast<int>(strlen(line)));
}
