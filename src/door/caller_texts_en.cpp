// The caller's texts in English.
#include "door/caller_texts.h"

constexpr CatalogueEntry kEnglishTexts[kTextCount] = {
    {TextId::SetupBroken, "This door isn't set up right. Please tell the sysop."},

    {TextId::MenuTitle, "M U D   C L I E N T"},
    {TextId::MenuSubtitle, "Multiplayer text games on the Internet"},
    {TextId::MenuNextPage, "Next page"},
    {TextId::MenuPreviousPage, "Previous page"},
    {TextId::MenuLeave, "Back to the BBS"},
    {TextId::MenuEnterAlone, "Enter alone goes to"},
    {TextId::MenuPrompt, "Number, then Enter:"},

    {TextId::Connecting, "Connecting to"},
    {TextId::ConnectingGiveUp, "(Ctrl-Q gives up)"},
    {TextId::GameNotAnswering, "The game isn't answering. Please try again later."},
    {TextId::PressAKey, "Press a key..."},

    {TextId::KeyHint, "^B=back ^Q=quit"},
    {TextId::LookBackHeader, "Looking back %d lines"},
    {TextId::LookBackHint, "PgUp/PgDn (^B/^F)  Enter=newest"},
    {TextId::SearchHint, "^R=older ^G=cancel"},
    {TextId::SearchNotFound, "not found"},
    {TextId::VitalHp, "HP"},
    {TextId::VitalMp, "MP"},
    {TextId::VitalSp, "SP"},
    {TextId::VitalGp, "GP"},
    {TextId::VitalEp, "EP"},
    {TextId::VitalWp, "WP"},
    {TextId::VitalMoves, "MV"},
    {TextId::VitalNextLevel, "Next"},
    {TextId::VitalXp, "XP"},

    {TextId::LeaveQuestion, "Leave the game and hang up on it? (Y/N) "},
    {TextId::LeaveYesKey, "Y"},
    {TextId::SearchPrompt, "Find: "},

    {TextId::HelpTyping,
     "Type a line and press Enter to send it. Up/Down bring back earlier lines."},
    {TextId::HelpLookBack,
     "PgUp/PgDn or Ctrl-B/Ctrl-F: look back.  Ctrl-R: find.  Tab: complete a word."},
    {TextId::HelpKeys,
     "Ctrl-U/Ctrl-W: clear the line/a word.  Ctrl-L: redraw.  Ctrl-Q: leave the game."},
    {TextId::BbsTimeWarning, "[2 minutes of BBS time left]"},
    {TextId::IdleWarning, "[No keys pressed for a while. Press one within 2 minutes to stay.]"},
    {TextId::EndOutOfTime, "[Your BBS time is up.]"},
    {TextId::EndIdle, "[Disconnected: no keys pressed.]"},
    {TextId::EndQuit, "[You have left the game.]"},
    {TextId::EndGameClosed, "[The game closed the connection.]"},
    {TextId::CompressionDamaged,
     "[The game's compressed data was damaged. If the text is garbled, quit and reconnect.]"},
};

static_assert(one_entry_per_id(kEnglishTexts), "one English text for every TextId, in order");
