// Word completion on the input line (Tab): the word before the cursor is
// completed from the words in the scrollback, the game's text and the
// echoed lines alike, newest first. A word is three or more letters or
// digits, with '-', '_' or '\'' allowed inside it; letters are ASCII and
// CP437's accented ones, and matching folds ASCII case only. The word goes
// in as the game wrote it. Tab again offers the next older word that has not
// been offered yet (words that differ only in case count as one), and after
// the oldest the word as it was typed; the round then starts again.
//
// Each Tab reads the ring from where the last one stopped, each used cell
// about once, whatever the number of words in it.
#pragma once

#include <cstdint>

#include "terminal/text_find.h"

// Words one round of Tabs offers at most; after that the word as typed comes back.
constexpr int kCompletionOffersMax = 512;
// Slots of the table of words offered: twice the most offered, so it stays half empty.
constexpr int kCompletionOfferSlots = 2 * kCompletionOffersMax;
// Letters or digits a word has at least.
constexpr int kWordLeastLetters = 3;

struct WordCompletion {
    bool active;                   // the last key was a Tab that completed a word
    int word_start;                // where the word starts on the input line
    char typed[kFindTextMax + 1];  // the word as the caller typed it
    int typed_length;
    FindPattern pattern;          // typed, made ready for finding
    bool from_newest;             // the next Tab starts with the newest word
    uint32_t from_serial;         // the last word offered: its line's serial
    int from_column;              //   and its first column there
    char word[kFindTextMax + 1];  // the word the last Tab gave, zero-terminated
    int word_length;
    int offered_count;                        // words offered this round
    uint64_t offered[kCompletionOfferSlots];  // their hashes (case folded); 0 is a free slot
};

// Read-only view, for tests; the functions below change it.
extern const WordCompletion& word_completion;

// What a Tab puts on the input line: the characters from start up to the
// cursor are replaced by text (length bytes), the cursor after it.
struct WordChoice {
    int start;
    const char* text;
    int length;
};

// The next completion for the line (length bytes) with the cursor at
// cursor, whose replacement may make the line at most line_max bytes long.
// Gives false, and changes nothing, when there is no word before the cursor
// or no word in the scrollback completes it.
bool completion_next(const char* line, int length, int cursor, int line_max, WordChoice* choice);

// A key other than Tab: the word stays as it is and the next Tab starts a
// new completion.
void completion_end();

// No completion under way (the start of a visit; tests).
void completion_reset();

// Whether a byte belongs in a word: a letter or a digit, or '-', '_' or '\''
// (inside a word only).
bool is_word_letter(uint8_t byte);
bool is_word_byte(uint8_t byte);
