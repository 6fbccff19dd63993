#include "input/completion.h"

#include <cstring>

#include "terminal/scrollback.h"

namespace {

// CP437's accented letters: 0x80..0x9A (Ç to Ü) and 0xA0..0xA5 (á to Ñ).
constexpr uint8_t kFirstAccented = 0x80;
constexpr uint8_t kLastAccented = 0x9A;
constexpr uint8_t kFirstAccentedSmall = 0xA0;
constexpr uint8_t kLastAccentedSmall = 0xA5;

constexpr uint64_t kHashStart = 0xCBF29CE484222325ull;  // FNV-1a, 64 bits
constexpr uint64_t kHashPrime = 0x100000001B3ull;

WordCompletion state;
int match_starts[kLineCells];  // where the typed word stands on one line, left to right

bool is_word_inner(uint8_t byte) {
    return byte == '-' || byte == '_' || byte == '\'';
}

// A word's hash, case folded, never 0 (the free slot).
uint64_t word_hash(const Cell* cells, int length) {
    uint64_t hash = kHashStart;
    for (int i = 0; i < length; ++i) hash = (hash ^ fold_byte(cells[i].character)) * kHashPrime;
    return hash != 0 ? hash : 1;
}

// Notes a word as offered. Gives false when it was offered already this round.
bool offer(uint64_t hash) {
    unsigned slot = static_cast<unsigned>(hash) & (kCompletionOfferSlots - 1);
    while (state.offered[slot] != 0) {
        if (state.offered[slot] == hash) return false;
        slot = (slot + 1) & (kCompletionOfferSlots - 1);
    }
    state.offered[slot] = hash;
    ++state.offered_count;
    return true;
}

void start_round() {
    state.from_newest = true;
    state.offered_count = 0;
    std::memset(state.offered, 0, sizeof state.offered);
}

// The length of the word that starts at cells[start], or 0 when no word
// starts there: a letter or digit with none before it in the same run of
// word bytes, at least kWordLeastLetters letters or digits, '-', '_' and
// '\'' only inside.
int word_at(const Cell* cells, int count, int start) {
    int before = start - 1;
    while (before >= 0 && is_word_inner(cells[before].character)) --before;
    if (before >= 0 && is_word_letter(cells[before].character)) return 0;
    int end = start;
    int letters = 0;
    while (end < count && is_word_byte(cells[end].character)) {
        letters += is_word_letter(cells[end].character) ? 1 : 0;
        ++end;
    }
    while (end > start && is_word_inner(cells[end - 1].character)) --end;
    return letters >= kWordLeastLetters ? end - start : 0;
}

// Takes the word at cells[start] if it completes the typed word, fits in
// room bytes and is new this round.
bool take_word(const Cell* cells, int count, int start, int room, int line) {
    const int length = word_at(cells, count, start);
    if (length <= state.typed_length || length > room) return false;
    if (!offer(word_hash(cells + start, length))) return false;
    for (int i = 0; i < length; ++i) state.word[i] = static_cast<char>(cells[start + i].character);
    state.word[length] = '\0';
    state.word_length = length;
    state.from_newest = false;
    state.from_serial = scrollback_line_serial(line);
    state.from_column = start;
    return true;
}

// The next older word that completes the typed one, from where the last
// one was found (or the newest text). Gives false when there is none left.
bool find_next_word(int room) {
    if (state.offered_count >= kCompletionOffersMax) return false;
    int line = scrollback.line_count - 1;
    int before_column = kLineCells;
    if (!state.from_newest) {
        line = scrollback_line_of_serial(state.from_serial);
        before_column = state.from_column;
    }
    for (; line >= 0; --line, before_column = kLineCells) {
        const Cell* cells = scrollback_line(line);
        const int count = scrollback_line_used(line);
        int matches = find_all_in_cells(state.pattern, cells, count, before_column, match_starts);
        // Right to left: the later word on a line is the newer.
        while (matches > 0) {
            if (take_word(cells, count, match_starts[--matches], room, line)) return true;
        }
    }
    return false;
}

// Where the word before the cursor starts: back over word bytes, then
// forward past the '-', '_' and '\'' a word cannot start with.
int typed_word_start(const char* line, int cursor) {
    int start = cursor;
    while (start > 0 && is_word_byte(static_cast<uint8_t>(line[start - 1]))) --start;
    while (start < cursor && is_word_inner(static_cast<uint8_t>(line[start]))) ++start;
    return start;
}

}  // namespace

const WordCompletion& word_completion = state;

bool is_word_letter(uint8_t byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || (byte >= kFirstAccented && byte <= kLastAccented) ||
           (byte >= kFirstAccentedSmall && byte <= kLastAccentedSmall);
}

bool is_word_byte(uint8_t byte) {
    return is_word_letter(byte) || is_word_inner(byte);
}

bool completion_next(const char* line, int length, int cursor, int line_max, WordChoice* choice) {
    if (!state.active) {
        const int start = typed_word_start(line, cursor);
        const int typed = cursor - start;
        if (typed == 0 || typed > kFindTextMax) return false;
        state.word_start = start;
        std::memcpy(state.typed, line + start, static_cast<size_t>(typed));
        state.typed[typed] = '\0';
        state.typed_length = typed;
        find_pattern_set(&state.pattern, state.typed, typed);
        start_round();
    }
    // What the line holds besides the word decides how long the word may be.
    const int room = line_max - (length - (cursor - state.word_start));
    if (find_next_word(room)) {
        state.active = true;
        *choice = WordChoice{state.word_start, state.word, state.word_length};
        return true;
    }
    if (!state.active) return false;
    // Past the oldest: the word as typed, and the next Tab starts again.
    start_round();
    *choice = WordChoice{state.word_start, state.typed, state.typed_length};
    return true;
}

void completion_end() {
    state.active = false;
}

void completion_reset() {
    state = WordCompletion{};
}
