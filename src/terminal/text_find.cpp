#include "terminal/text_find.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "door/startup.h"

namespace {

constexpr int kCaseBit = 0x20;     // between an ASCII capital and its small letter
constexpr int kPrefetchLines = 4;  // how far ahead a search asks for the lines it reads next

struct FoldTable {
    uint8_t to_lower[256];
};

constexpr FoldTable make_fold_table() {
    FoldTable table{};
    for (int b = 0; b < 256; ++b) {
        table.to_lower[b] = static_cast<uint8_t>(b >= 'A' && b <= 'Z' ? b | kCaseBit : b);
    }
    return table;
}

constexpr FoldTable kFold = make_fold_table();

// Whether the pattern's characters stand at cells[start ...].
bool matches_at(const FindPattern& pattern, const Cell* cells, int start) {
    for (int i = 0; i < pattern.length; ++i) {
        if (kFold.to_lower[cells[start + i].character] != pattern.folded[i]) return false;
    }
    return true;
}

// How common each byte is in a game's text, roughly: English letters by
// their frequency (e most, z least), then digits, blanks and punctuation.
// Higher is commoner. Other bytes count as rare.
struct Commonness {
    uint8_t of[256];
};

constexpr Commonness make_commonness() {
    Commonness table{};
    const char by_frequency[] = "zqxjkvbpygfwmucldrhsnioate";  // rarest first
    for (int i = 0; by_frequency[i] != '\0'; ++i) {
        table.of[static_cast<uint8_t>(by_frequency[i])] = static_cast<uint8_t>(10 + i);
    }
    for (int digit = '0'; digit <= '9'; ++digit) table.of[digit] = 12;
    table.of[static_cast<uint8_t>(' ')] = 40;  // between words: commoner than any letter
    table.of[static_cast<uint8_t>('.')] = 14;
    table.of[static_cast<uint8_t>(',')] = 14;
    return table;
}

constexpr Commonness kCommonness = make_commonness();

// The position of the character the sixteen-at-a-time test looks for: the
// one the text holds fewest times, and of those the rarest in game text,
// so that a line of near misses or of ordinary words gives few starts to
// compare in full.
int choose_probe(const FindPattern& pattern) {
    int best = 0;
    int best_cost = 1 << 30;
    for (int j = 0; j < pattern.length; ++j) {
        int count = 0;
        for (int i = 0; i < pattern.length; ++i) count += pattern.folded[i] == pattern.folded[j];
        const int cost = count * 256 + kCommonness.of[pattern.folded[j]];
        if (cost < best_cost) {
            best = j;
            best_cost = cost;
        }
    }
    return best;
}

#if defined(__SSE2__)
// The character bytes of sixteen cells, in order, with the case bit set:
// that folds ASCII letters; the other bytes it changes only make false
// starts, which the full comparison turns down.
inline __m128i characters_of(const Cell* cells) {
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 8));
    const __m128i characters =
        _mm_packus_epi16(_mm_and_si128(first, low_bytes), _mm_and_si128(second, low_bytes));
    return _mm_or_si128(characters, _mm_set1_epi8(kCaseBit));
}
#endif

// A pattern ready for one search: its probe character in each of sixteen
// bytes, with the case bit set.
struct Scanner {
    const FindPattern& pattern;
#if defined(__SSE2__)
    __m128i probe;
#endif
    explicit Scanner(const FindPattern& p)
        : pattern(p)
#if defined(__SSE2__)
          ,
          probe(_mm_set1_epi8(static_cast<char>(p.folded[p.probe] | kCaseBit)))
#endif
    {
    }
};

// Hands take every start from column from up to last_start where a line's
// cells (a whole line of kLineCells) hold the pattern, left to right, until
// take says to stop (gives false). Sixteen starts at a time are tested for
// the probe character; only where it stands is the whole text compared.
// The sixteen cells read may reach past the line's used cells (they are
// blank) but never past its end: a block that would is moved back, and the
// starts it goes over again are left out.
template <typename Take>
inline void scan_line(const Scanner& scanner, const Cell* cells, int from, int last_start,
                      Take take) {
    const FindPattern& pattern = scanner.pattern;
    int k = from;
#if defined(__SSE2__)
    constexpr int kBlock = 16;
    const int last_block = kLineCells - kBlock - pattern.probe;  // the last one inside the line
    for (; k <= last_start; k += kBlock) {
        const int base = k <= last_block ? k : last_block;
        unsigned possible = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(characters_of(cells + base + pattern.probe), scanner.probe)));
        if (base < k) possible &= ~0u << (k - base);
        while (possible != 0) {
            const int start = base + __builtin_ctz(possible);
            if (start > last_start) return;
            possible &= possible - 1;
            if (matches_at(pattern, cells, start) && !take(start)) return;
        }
    }
#else
    for (; k <= last_start; ++k) {
        if (matches_at(pattern, cells, k) && !take(k)) return;
    }
#endif
}

// The cells of a line worth looking through: its used ones, and, for a
// text that ends in a blank, the blanks after them that it can reach.
int cells_to_search(const FindPattern& pattern, int used, int width) {
    int count = pattern.ends_blank ? used + pattern.length - 1 : used;
    return count < width ? count : width;
}

}  // namespace

uint8_t fold_byte(uint8_t byte) {
    return kFold.to_lower[byte];
}

void find_pattern_set(FindPattern* pattern, const char* text, int length) {
    if (length > kFindTextMax) length = kFindTextMax;
    if (length < 0) length = 0;
    for (int i = 0; i < length; ++i) {
        pattern->folded[i] = kFold.to_lower[static_cast<uint8_t>(text[i])];
    }
    pattern->length = length;
    pattern->probe = length > 0 ? choose_probe(*pattern) : 0;
    pattern->ends_blank = length > 0 && pattern->folded[length - 1] == kBlankCharacter;
}

int find_in_cells(const FindPattern& pattern, const Cell* cells, int count, int from) {
    if (pattern.length <= 0) return -1;
    int found = -1;
    scan_line(Scanner(pattern), cells, from > 0 ? from : 0, count - pattern.length,
              [&found](int start) {
                  found = start;
                  return false;
              });
    return found;
}

int find_all_in_cells(const FindPattern& pattern, const Cell* cells, int count, int before,
                      int* starts) {
    if (pattern.length <= 0) return 0;
    int last_start = count - pattern.length;
    if (last_start >= before) last_start = before - 1;
    int found = 0;
    scan_line(Scanner(pattern), cells, 0, last_start, [starts, &found](int start) {
        starts[found++] = start;
        return true;
    });
    return found;
}

int find_in_scrollback(const FindPattern& pattern, int newest, int* column) {
    if (pattern.length <= 0) return -1;
    if (newest >= scrollback.line_count) newest = scrollback.line_count - 1;
    const int width = screen_columns();
    const Scanner scanner(pattern);
    // Ring indexes, newest first, going round past the ring's start.
    int ring = scrollback.current_line - (scrollback.line_count - 1 - newest);
    if (ring < 0) ring += kScrollbackLines;
    for (int n = newest; n >= 0; --n) {
        // The lines ahead are older, lower in memory: ask for them early.
        const int ahead = ring >= kPrefetchLines ? ring - kPrefetchLines
                                                 : ring - kPrefetchLines + kScrollbackLines;
        __builtin_prefetch(scrollback.lines[ahead]);
        __builtin_prefetch(scrollback.lines[ahead] + 32);
        const int count = cells_to_search(pattern, scrollback.used_cells[ring], width);
        int found = -1;
        scan_line(scanner, scrollback.lines[ring], 0, count - pattern.length, [&found](int start) {
            found = start;
            return false;
        });
        ring = ring > 0 ? ring - 1 : kScrollbackLines - 1;
        if (found >= 0) {
            *column = found;
            return n;
        }
    }
    return -1;
}
