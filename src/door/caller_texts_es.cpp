// The caller's texts in Spanish ("/ES" or "-ES" on the command line).
//
// Written in CP437, the caller's character set: every letter outside ASCII
// is its CP437 code, never UTF-8. The codes used: \x82 e-acute, \xA0 a-acute,
// \xA1 i-acute, \xA2 o-acute, \xA3 u-acute, \xA4 n-tilde, \xA8 the inverted
// question mark. A hexadecimal digit (0-9, a-f, A-F) right after a code
// would be read as part of it: end the literal there and go on in a new one
// ("da\xa4" "ados").
#include "door/caller_texts.h"

constexpr CatalogueEntry kSpanishTexts[kTextCount] = {
    {TextId::SetupBroken, "Este door no est\xA0 bien configurado. Av\xA1sale al sysop."},

    {TextId::MenuTitle, "C L I E N T E   M U D"},
    {TextId::MenuSubtitle, "Juegos de texto multijugador en Internet"},
    {TextId::MenuNextPage, "P\xA0gina siguiente"},
    {TextId::MenuPreviousPage, "P\xA0gina anterior"},
    {TextId::MenuLeave, "Volver al BBS"},
    {TextId::MenuEnterAlone, "Solo Enter va a"},
    {TextId::MenuPrompt, "N\xA3mero y Enter:"},

    {TextId::Connecting, "Conectando con"},
    {TextId::ConnectingGiveUp, "(Ctrl-Q cancela)"},
    {TextId::GameNotAnswering, "El juego no responde. Int\x82ntalo m\xa0s tarde."},
    {TextId::PressAKey, "Presiona una tecla..."},

    {TextId::KeyHint, "^B=atr\xA0s ^Q=salir"},
    {TextId::LookBackHeader, "%d l\xA1neas atr\xA0s"},
    {TextId::LookBackHint, "RePag/AvPag (^B/^F)  Enter=final"},
    {TextId::SearchHint, "^R=anterior ^G=cancelar"},
    {TextId::SearchNotFound, "no encontrado"},
    {TextId::VitalHp, "PV"},
    {TextId::VitalMp, "PM"},
    {TextId::VitalSp, "SP"},
    {TextId::VitalGp, "GP"},
    {TextId::VitalEp, "EP"},
    {TextId::VitalWp, "WP"},
    {TextId::VitalMoves, "MV"},
    {TextId::VitalNextLevel, "Sig"},
    {TextId::VitalXp, "XP"},

    {TextId::LeaveQuestion, "\xA8Salir del juego y desconectar? (S/N) "},
    {TextId::LeaveYesKey, "S"},
    {TextId::SearchPrompt, "Buscar: "},

    {TextId::HelpTyping,
     "Escribe una l\xA1nea y presiona Enter. Arriba/Abajo: l\xA1neas anteriores."},
    {TextId::HelpLookBack,
     "RePag/AvPag o Ctrl-B/Ctrl-F: ver atr\xA0s.  Ctrl-R: buscar.  Tab: completar."},
    {TextId::HelpKeys,
     "Ctrl-U/Ctrl-W: borrar l\xA1nea/palabra.  Ctrl-L: redibujar.  Ctrl-Q: salir."},
    {TextId::BbsTimeWarning, "[Te quedan 2 minutos en el BBS]"},
    {TextId::IdleWarning, "[Sin actividad. Presiona una tecla en 2 minutos para seguir.]"},
    {TextId::EndOutOfTime, "[Se acab\xA2 tu tiempo en el BBS.]"},
    {TextId::EndIdle, "[Desconectado por inactividad.]"},
    {TextId::EndQuit, "[Has salido del juego.]"},
    {TextId::EndGameClosed, "[El juego cerr\xA2 la conexi\xA2n.]"},
    {TextId::CompressionDamaged,
     "[Datos comprimidos da\xa4"
     "ados. Si el texto sale mal, sal y vuelve a conectar.]"},
};

static_assert(one_entry_per_id(kSpanishTexts), "one Spanish text for every TextId, in order");
