// Every text the caller can see, one catalogue per language: the words of
// the door's screens, status line, input line and notices. The escape
// sequences and the layout around them stay with the code that draws them.
//
// A translator works on one table (caller_texts_en.cpp, caller_texts_es.cpp):
// one entry per TextId, in the order below, sent to the caller as it stands,
// in CP437. tests/door/caller_texts_test.cpp records where each text is drawn
// and checks that it fits the door's narrowest screen, 40 columns.
#pragma once

#include <cstddef>

enum class TextId {
    // The set-up message, on an empty screen when nothing can be played.
    SetupBroken,

    // The server menu.
    MenuTitle,
    MenuSubtitle,
    MenuNextPage,
    MenuPreviousPage,
    MenuLeave,
    MenuEnterAlone,  // followed by the server chosen last
    MenuPrompt,

    // The connecting screen and its failure.
    Connecting,  // followed by the server's name and "..."
    ConnectingGiveUp,
    GameNotAnswering,
    PressAKey,  // also in the output region after the game closed

    // The status line.
    KeyHint,
    LookBackHeader,  // printf format: the lines looked back (%d)
    LookBackHint,
    SearchHint,      // in the hint's place while the caller searches
    SearchNotFound,  // in the hint's place when the search finds nothing (more)
    VitalHp,         // the vitals' labels, each before its value
    VitalMp,
    VitalSp,
    VitalGp,
    VitalEp,
    VitalWp,
    VitalMoves,
    VitalNextLevel,
    VitalXp,

    // The input line: the leave question, and the key that answers yes to
    // it (Y always does too); the search prompt, before the text looked for.
    LeaveQuestion,
    LeaveYesKey,
    SearchPrompt,

    // Lines added to the output region; they wrap like the game's text.
    HelpTyping,
    HelpLookBack,
    HelpKeys,
    BbsTimeWarning,
    IdleWarning,
    EndOutOfTime,
    EndIdle,
    EndQuit,
    EndGameClosed,
    CompressionDamaged,

    Count
};

constexpr int kTextCount = static_cast<int>(TextId::Count);

enum class Language { English, Spanish };

struct CatalogueEntry {
    TextId id;
    const char* text;
};

// The tables, one entry per TextId in its order; read through caller_text.
extern const CatalogueEntry kEnglishTexts[kTextCount];
extern const CatalogueEntry kSpanishTexts[kTextCount];

// Whether a table holds exactly one entry for every TextId, in the enum's
// order, each with a text: each table is checked with it when it is built.
template <size_t N>
constexpr bool one_entry_per_id(const CatalogueEntry (&entries)[N]) {
    if (N != static_cast<size_t>(kTextCount)) return false;
    for (size_t i = 0; i < N; ++i) {
        if (static_cast<size_t>(entries[i].id) != i) return false;
        if (entries[i].text == nullptr || entries[i].text[0] == '\0') return false;
    }
    return true;
}

// The text in the caller's language (Spanish with "/ES" or "-ES").
const char* caller_text(TextId id);

// The text in a given language (tests).
const char* caller_text_in(Language language, TextId id);
