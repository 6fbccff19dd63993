#include "door/caller_texts.h"

#include "door/startup.h"

const char* caller_text(TextId id) {
    return caller_text_in(startup.spanish_texts ? Language::Spanish : Language::English, id);
}

const char* caller_text_in(Language language, TextId id) {
    const CatalogueEntry* table = language == Language::Spanish ? kSpanishTexts : kEnglishTexts;
    return table[static_cast<int>(id)].text;
}
