// The caller's texts: every language has every text, with the conversions
// the code fills in, written in CP437; and every text drawn on one of the
// door's own screens fits the narrowest screen the door takes, 40 columns.
#include "door/caller_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/startup.h"
#include "input/search.h"
#include "platform/text.h"
#include "terminal/scrollback.h"

namespace {

constexpr int kNarrowestScreen = 40;  // the fewest columns the screen probe accepts
constexpr int kNameColumns = 12;      // a server's name, as the 40-column menu shows it
constexpr int kGaugeColumns = 9;      // a vital with its maximum, "1234/5678"
constexpr int kTypedDigits = 3;       // the most digits the menu takes

const Language kLanguages[] = {Language::English, Language::Spanish};

const char* language_name(Language language) {
    return language == Language::Spanish ? "Spanish" : "English";
}

std::vector<TextId> all_ids() {
    std::vector<TextId> ids;
    for (int i = 0; i < kTextCount; ++i) ids.push_back(static_cast<TextId>(i));
    return ids;
}

// The printf conversions in a text, in order ("%d", "%-5s"); "%%" is none.
std::vector<std::string> conversions(const char* text) {
    std::vector<std::string> found;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const char* end = p + 1;
        while (*end != '\0' && std::strchr("-+ #0123456789.*hlLqjzt", *end) != nullptr) ++end;
        if (*end != '\0') ++end;
        found.emplace_back(p, end);
        p = end - 1;
    }
    return found;
}

// The texts the code formats, with the arguments it passes; every other
// text is sent as it stands.
struct FormatText {
    TextId id;
    std::vector<std::string> conversions;
};

const FormatText kFormatTexts[] = {
    {TextId::LookBackHeader, {"%d"}},  // the lines looked back
};

// A text as the caller sees it at its widest: a format filled in with the
// widest value the code gives it, trailing blanks left off (they show
// nothing; the leave question's one is where the cursor waits).
std::string as_drawn(Language language, TextId id) {
    char drawn[256];
    const char* text = caller_text_in(language, id);
    if (id == TextId::LookBackHeader) {
        format_bounded(drawn, sizeof drawn, text, kScrollbackLines - 1);
    } else {
        copy_bounded(drawn, text, sizeof drawn);
    }
    std::string shown = drawn;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown;
}

// A line of one of the door's own screens as the code lays it out: the
// texts on it, and the columns everything else on it takes at most (the
// code's blanks and brackets, a server's name, typed digits, a value).
struct ScreenLine {
    std::string where;
    std::vector<TextId> texts;
    int other_columns;
};

std::vector<ScreenLine> screen_lines() {
    std::vector<ScreenLine> lines = {
        // " %s", alone on the screen.
        {"set-up message", {TextId::SetupBroken}, 1},

        // Centred.
        {"menu title", {TextId::MenuTitle}, 0},
        {"menu subtitle", {TextId::MenuSubtitle}, 0},
        // "  (]) %s  (Q) %s", "  ([) %s  (Q) %s" and "  (]) %s  ([) %s  (Q) %s".
        {"menu footer, first page", {TextId::MenuNextPage, TextId::MenuLeave}, 12},
        {"menu footer, last page", {TextId::MenuPreviousPage, TextId::MenuLeave}, 12},
        {"menu footer, a page between",
         {TextId::MenuNextPage, TextId::MenuPreviousPage, TextId::MenuLeave},
         18},
        // "  %s <name>" and "  %s " with the typed digits after it.
        {"menu Enter-alone line", {TextId::MenuEnterAlone}, 3 + kNameColumns},
        {"menu prompt", {TextId::MenuPrompt}, 3 + kTypedDigits},

        // " %s <name>...", then " %s" for each of the others.
        {"connecting line", {TextId::Connecting}, 5 + kNameColumns},
        {"connecting hint", {TextId::ConnectingGiveUp}, 1},
        {"connecting failure", {TextId::GameNotAnswering}, 1},
        {"connecting key wait", {TextId::PressAKey}, 1},

        // The server's name from column 1, two blanks, the hint, one blank.
        {"status line with the server's name", {TextId::KeyHint}, 4 + kNameColumns},
        // The header from column 1, a blank, the hint, a blank.
        {"look-back status line", {TextId::LookBackHeader, TextId::LookBackHint}, 3},
        // While the caller searches: the search's hint or "not found" in
        // the hint's place, after the header or the server's name.
        {"search status line", {TextId::LookBackHeader, TextId::SearchHint}, 3},
        {"search status line, not found", {TextId::LookBackHeader, TextId::SearchNotFound}, 3},
        {"search status line with the server's name", {TextId::SearchHint}, 4 + kNameColumns},

        // The question from column 0, and the cursor after it.
        {"leave question", {TextId::LeaveQuestion}, 1},
        // The prompt from column 0, the text looked for, the cursor after it.
        {"search prompt", {TextId::SearchPrompt}, kSearchTextMax + 1},
    };
    // A vital is shown only with a blank between its label and its value
    // and two before the key hint; the line starts and ends with a blank.
    const TextId labels[] = {TextId::VitalHp,    TextId::VitalMp,        TextId::VitalSp,
                             TextId::VitalGp,    TextId::VitalEp,        TextId::VitalWp,
                             TextId::VitalMoves, TextId::VitalNextLevel, TextId::VitalXp};
    for (TextId label : labels) {
        lines.push_back(
            {"status line with vital " + std::string(caller_text_in(Language::English, label)),
             {label, TextId::KeyHint},
             5 + kGaugeColumns});
    }
    return lines;
}

// Lines added to the output region: they wrap like the game's text.
const TextId kWrappedTexts[] = {
    TextId::HelpTyping,
    TextId::HelpLookBack,
    TextId::HelpKeys,
    TextId::BbsTimeWarning,
    TextId::IdleWarning,
    TextId::EndOutOfTime,
    TextId::EndIdle,
    TextId::EndQuit,
    TextId::EndGameClosed,
    TextId::PressAKey,
    TextId::CompressionDamaged,
};

// Lines that do not fit 40 columns today, with the columns they take: the
// caller's terminal wraps them (or, on the look-back status line, the hint
// covers the end of the header). A line that grows, or a new one that does
// not fit, fails until it is shortened or listed here.
struct Overlong {
    const char* where;
    Language language;
    int width;
};

const Overlong kKnownOverlong[] = {
    {"set-up message", Language::English, 53},
    {"set-up message", Language::Spanish, 54},
    {"menu footer, first page", Language::Spanish, 41},
    {"menu footer, a page between", Language::English, 55},
    {"menu footer, a page between", Language::Spanish, 62},
    {"connecting failure", Language::English, 50},
    {"connecting failure", Language::Spanish, 43},
    {"look-back status line", Language::English, 57},
    {"look-back status line", Language::Spanish, 52},
    {"search status line", Language::English, 44},
    {"search status line", Language::Spanish, 43},
};

}  // namespace

TEST(CallerTextsTest, EveryTextIsThereInEveryLanguage) {
    for (Language language : kLanguages) {
        for (TextId id : all_ids()) {
            const char* text = caller_text_in(language, id);
            ASSERT_NE(text, nullptr) << language_name(language) << " text " << int(id);
            EXPECT_STRNE(text, "") << language_name(language) << " text " << int(id);
        }
    }
}

// The door shows the caller's language: Spanish after "/ES", English otherwise.
TEST(CallerTextsTest, TheCallerGetsTheLanguageTheDoorWasStartedWith) {
    startup_reset();
    EXPECT_STREQ(caller_text(TextId::MenuLeave), "Back to the BBS");
    startup_set_spanish(true);
    EXPECT_STREQ(caller_text(TextId::MenuLeave), "Volver al BBS");
    for (TextId id : all_ids()) {
        EXPECT_STREQ(caller_text(id), caller_text_in(Language::Spanish, id)) << int(id);
    }
    startup_reset();
}

// A translation with a conversion missing, added or changed would print
// garbage or read an argument that is not there.
TEST(CallerTextsTest, EveryLanguageTakesTheConversionsTheCodeFillsIn) {
    for (TextId id : all_ids()) {
        std::vector<std::string> wanted;
        for (const FormatText& format : kFormatTexts) {
            if (format.id == id) wanted = format.conversions;
        }
        for (Language language : kLanguages) {
            EXPECT_EQ(conversions(caller_text_in(language, id)), wanted)
                << language_name(language) << " text " << int(id) << ": "
                << caller_text_in(language, id);
        }
    }
}

TEST(CallerTextsTest, ConversionsAreFoundWithTheirFlagsAndWidths) {
    EXPECT_EQ(conversions("100%% done"), std::vector<std::string>{});
    EXPECT_EQ(conversions("%d of %-5s, %ld"), (std::vector<std::string>{"%d", "%-5s", "%ld"}));
    EXPECT_EQ(conversions("ends with %"), std::vector<std::string>{"%"});
}

// The caller's terminal shows CP437: a control byte would move its cursor,
// and a text saved in UTF-8 shows two wrong characters for each accented
// letter.
TEST(CallerTextsTest, EveryTextIsPrintableCp437) {
    for (Language language : kLanguages) {
        for (TextId id : all_ids()) {
            const char* text = caller_text_in(language, id);
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;
                 ++p) {
                EXPECT_TRUE(*p >= 0x20 && *p != 0x7F && *p != 0xFF)
                    << language_name(language) << " text " << int(id) << " has byte " << int(*p)
                    << ": " << text;
                const bool utf8_pair = *p >= 0xC2 && *p <= 0xF4 && p[1] >= 0x80 && p[1] <= 0xBF;
                EXPECT_FALSE(utf8_pair) << language_name(language) << " text " << int(id)
                                        << " looks like UTF-8: " << text;
            }
        }
    }
}

// The answer key is the letter the leave question offers for yes.
TEST(CallerTextsTest, TheYesKeyIsTheLetterTheLeaveQuestionOffers) {
    for (Language language : kLanguages) {
        const std::string key = caller_text_in(language, TextId::LeaveYesKey);
        ASSERT_EQ(key.size(), 1u) << language_name(language);
        EXPECT_TRUE((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z'))
            << language_name(language) << ": " << key;
        const std::string question = caller_text_in(language, TextId::LeaveQuestion);
        EXPECT_NE(question.find("(" + key + "/"), std::string::npos)
            << language_name(language) << ": " << question;
    }
}

// Each text is somewhere the fit check below knows: on a line of the door's
// screens, among the lines that wrap, or the answer key.
TEST(CallerTextsTest, EveryTextHasAKnownPlace) {
    const std::vector<ScreenLine> lines = screen_lines();
    for (TextId id : all_ids()) {
        bool placed = id == TextId::LeaveYesKey;
        for (TextId wrapped : kWrappedTexts) placed = placed || wrapped == id;
        for (const ScreenLine& line : lines) {
            for (TextId on_line : line.texts) placed = placed || on_line == id;
        }
        EXPECT_TRUE(placed) << "text " << int(id) << " (\"" << caller_text_in(Language::English, id)
                            << "\") is drawn nowhere this test knows";
    }
}

TEST(CallerTextsTest, EveryLineFitsTheNarrowestScreenOrIsAKnownException) {
    for (const ScreenLine& line : screen_lines()) {
        for (Language language : kLanguages) {
            int width = line.other_columns;
            std::string drawn;
            for (TextId id : line.texts) {
                width += static_cast<int>(as_drawn(language, id).size());
                drawn += "[" + as_drawn(language, id) + "]";
            }
            const Overlong* known = nullptr;
            for (const Overlong& overlong : kKnownOverlong) {
                if (line.where == overlong.where && overlong.language == language) {
                    known = &overlong;
                }
            }
            const std::string what = line.where + " in " + language_name(language) + ", " +
                                     std::to_string(width) + " columns: " + drawn;
            if (known == nullptr) {
                EXPECT_LE(width, kNarrowestScreen) << what;
            } else {
                EXPECT_GT(width, kNarrowestScreen) << what << " fits now: drop it from the list";
                EXPECT_EQ(width, known->width) << what;
            }
        }
    }
}
