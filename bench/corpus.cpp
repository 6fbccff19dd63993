#include "corpus.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

const char kIacGa[] = "\xff\xf9";
const char kCrLf[] = "\r\n";

const char* const kWords[] = {
    "the",      "a",       "of",      "and",      "stone",    "wall",     "ancient",  "torch",
    "flickers", "shadows", "dust",    "corridor", "north",    "south",    "east",     "west",
    "door",     "oak",     "iron",    "heavy",    "smell",    "damp",     "earth",    "moss",
    "covers",   "floor",   "you",     "see",      "hear",     "distant",  "water",    "dripping",
    "cold",     "wind",    "blows",   "through",  "cracks",   "old",      "tapestry", "hangs",
    "here",     "faded",   "colours", "of",       "a",        "battle",   "long",     "ago",
    "narrow",   "stairs",  "lead",    "down",     "into",     "darkness", "market",   "square",
    "bustles",  "with",    "traders", "calling",  "their",    "wares",    "guard",    "watches",
    "from",     "tower",   "above",   "gate",     "fountain", "bubbles",  "quietly",  "in",
    "centre",   "pigeons", "peck",    "at",       "crumbs",   "between",  "cobbles",  "is",
};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

const char* const kMobs[] = {"goblin warrior", "cave troll",  "giant rat",  "skeleton archer",
                             "bandit",         "fire beetle", "orc shaman", "shadow wolf"};
const char* const kAttacks[] = {"slash", "pierce", "bash", "claw", "bite", "smite", "burn"};
const char* const kHow[] = {"barely scratches",   "grazes", "hits", "wounds", "mauls", "DECIMATES",
                            "*** OBLITERATES ***"};
const char* const kNames[] = {"Aldric", "Brynn", "Corvus", "Dagny", "Elowen", "Fenwick"};

// UTF-8 pieces a modern game sends: accents, curly quotes, dashes, box
// drawing, bullets, an emoji with its variation selector.
const char* const kUtf8Words[] = {
    "caf\xc3\xa9",
    "se\xc3\xb1or",
    "\xe2\x80\x9cwelcome\xe2\x80\x9d",
    "na\xc3\xafve",
    "\xe2\x80\x94",
    "\xe2\x80\xa2",
    "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97",
    "M\xc3\xbcnchen",
    "\xc3\x85ngstr\xc3\xb6m",
    "\xf0\x9f\x98\x80\xef\xb8\x8f",
    "\xe2\x82\xac"
    "5",
    "\xc2\xbfqu\xc3\xa9?",
};
constexpr int kUtf8WordCount = sizeof kUtf8Words / sizeof kUtf8Words[0];

// Latin-1 words from a game that says UTF-8 but sends ISO 8859-1 now and then.
const char* const kLatin1Words[] = {"caf\xe9", "se\xf1or", "\xe9t\xe9", "gar\xe7on"};

struct Style {
    bool colour;
    bool utf8;
};

std::string sgr(const char* params) {
    return std::string("\x1b[") + params + "m";
}

// A colour sequence of one of the kinds games use: 16, 256 or 24-bit.
std::string random_colour(CorpusRandom& random) {
    char buffer[48];
    switch (random.below(6)) {
        case 0:
            snprintf(buffer, sizeof buffer, "\x1b[%dm", 30 + static_cast<int>(random.below(8)));
            break;
        case 1:
            snprintf(buffer, sizeof buffer, "\x1b[1;%dm", 30 + static_cast<int>(random.below(8)));
            break;
        case 2:
            snprintf(buffer, sizeof buffer, "\x1b[%dm", 90 + static_cast<int>(random.below(8)));
            break;
        case 3:
            snprintf(buffer, sizeof buffer, "\x1b[38;5;%dm", static_cast<int>(random.below(256)));
            break;
        case 4:
            snprintf(buffer, sizeof buffer, "\x1b[38;2;%d;%d;%dm",
                     static_cast<int>(random.below(256)), static_cast<int>(random.below(256)),
                     static_cast<int>(random.below(256)));
            break;
        default:
            snprintf(buffer, sizeof buffer, "\x1b[0;%d;48;5;%dm",
                     30 + static_cast<int>(random.below(8)), static_cast<int>(random.below(16)));
            break;
    }
    return buffer;
}

std::string word(CorpusRandom& random, const Style& style) {
    if (style.utf8) {
        uint32_t pick = random.below(20);
        if (pick == 0) return kLatin1Words[random.below(4)];
        if (pick <= 3) return kUtf8Words[random.below(kUtf8WordCount)];
    }
    return kWords[random.below(kWordCount)];
}

// A paragraph wrapped at 78 columns the way games wrap, or now and then one
// long line that the door itself has to wrap.
void room(std::string& out, CorpusRandom& random, const Style& style) {
    if (style.colour) out += sgr("1;36");
    out += "The ";
    out += kWords[4 + random.below(kWordCount - 4)];
    out += " ";
    out += kWords[4 + random.below(kWordCount - 4)];
    if (style.colour) out += sgr("0");
    out += kCrLf;

    const int words = 30 + static_cast<int>(random.below(50));
    const bool unwrapped = random.below(5) == 0;
    int column = 0;
    for (int i = 0; i < words; ++i) {
        std::string w = word(random, style);
        if (!unwrapped && column + 1 + static_cast<int>(w.size()) > 78) {
            out += kCrLf;
            column = 0;
        } else if (i > 0) {
            out += ' ';
            ++column;
        }
        if (style.colour && random.below(12) == 0) {
            out += random_colour(random) + w + sgr("0");
        } else {
            out += w;
        }
        column += static_cast<int>(w.size());
    }
    out += ".";
    out += kCrLf;
    if (style.colour) out += sgr("32");
    out += "[Exits: north east down]";
    if (style.colour) out += sgr("0");
    out += kCrLf;
    for (uint32_t i = random.below(3); i > 0; --i) {
        if (style.colour) out += sgr("33");
        out += "A ";
        out += kMobs[random.below(8)];
        out += " is standing here.";
        if (style.colour) out += sgr("0");
        out += kCrLf;
    }
}

void combat(std::string& out, CorpusRandom& random, const Style& style) {
    char line[200];
    for (uint32_t i = 2 + random.below(6); i > 0; --i) {
        const char* mob = kMobs[random.below(8)];
        const char* how = kHow[random.below(7)];
        const int damage = 1 + static_cast<int>(random.below(120));
        if (random.below(2) == 0) {
            snprintf(line, sizeof line, "Your %s %s the %s. [%d]", kAttacks[random.below(7)], how,
                     mob, damage);
        } else {
            snprintf(line, sizeof line, "The %s's %s %s you! [%d]", mob, kAttacks[random.below(7)],
                     how, damage);
        }
        if (style.colour) out += random_colour(random);
        out += line;
        if (style.colour) out += sgr("0");
        out += kCrLf;
    }
}

void chat(std::string& out, CorpusRandom& random, const Style& style) {
    if (style.colour) out += sgr("1;35");
    out += "[gossip] ";
    out += kNames[random.below(6)];
    out += ": ";
    if (style.colour) out += sgr("0;35");
    for (uint32_t i = 4 + random.below(12); i > 0; --i) {
        out += word(random, style);
        out += ' ';
    }
    if (style.colour) out += sgr("0");
    out += kCrLf;
}

struct Vitals {
    int hp = 412, mana = 230, moves = 118;
};

void prompt(std::string& out, const Vitals& v, const Style& style) {
    char text[96];
    if (style.colour) {
        snprintf(text, sizeof text, "\x1b[0;32m<%dhp \x1b[36m%dm \x1b[33m%dmv\x1b[0m> ", v.hp,
                 v.mana, v.moves);
    } else {
        snprintf(text, sizeof text, "<%dhp %dm %dmv> ", v.hp, v.mana, v.moves);
    }
    out += text;
    out += kIacGa;
}

void gmcp_vitals(std::string& out, const Vitals& v) {
    char text[160];
    snprintf(text, sizeof text,
             "\xff\xfa\xc9"
             "Char.Vitals {\"hp\":\"%d\",\"maxhp\":\"500\",\"mana\":\"%d\",\"maxmana\":\"300\","
             "\"moves\":\"%d\",\"maxmoves\":\"150\"}\xff\xf0",
             v.hp, v.mana, v.moves);
    out += text;
}

}  // namespace

const char* corpus_name(CorpusKind kind) {
    switch (kind) {
        case CorpusKind::Plain:
            return "plain";
        case CorpusKind::Coloured:
            return "coloured";
        default:
            return "utf8";
    }
}

std::string corpus_opening() {
    return "\xff\xfb\xc9\xff\xfb\x19";
}

std::string make_corpus(CorpusKind kind, size_t size, uint32_t seed) {
    const Style style{kind != CorpusKind::Plain, kind == CorpusKind::Utf8};
    CorpusRandom random(seed);
    Vitals vitals;
    std::string out;
    out.reserve(size + 4096);
    int lines_since_vitals = 0;
    while (out.size() < size) {
        switch (random.below(4)) {
            case 0:
                room(out, random, style);
                break;
            case 1:
            case 2:
                combat(out, random, style);
                vitals.hp = 100 + static_cast<int>(random.below(400));
                vitals.mana = static_cast<int>(random.below(300));
                break;
            default:
                chat(out, random, style);
                break;
        }
        if (++lines_since_vitals >= 3) {
            gmcp_vitals(out, vitals);
            lines_since_vitals = 0;
        }
        prompt(out, vitals, style);
        out += kCrLf;
    }
    return out;
}

std::string corpus_line(uint32_t n) {
    CorpusRandom random(n * 2654435761u + 7);
    const Style style{true, false};
    std::string out;
    combat(out, random, style);
    return out.substr(0, out.find(kCrLf) + 2);
}

std::string mccp_stream(const std::string& text, size_t* compressed_from) {
    std::string out = "\xff\xfb\x56\xff\xfa\x56\xff\xf0";
    *compressed_from = out.size();
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
    }
    CorpusRandom random(99);
    std::vector<unsigned char> buffer(65536);
    size_t at = 0;
    while (at < text.size()) {
        size_t piece = 200 + random.below(3800);
        if (piece > text.size() - at) piece = text.size() - at;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
        stream.avail_in = static_cast<uInt>(piece);
        at += piece;
        const int flush = at == text.size() ? Z_FINISH : Z_SYNC_FLUSH;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}
