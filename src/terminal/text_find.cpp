#include "terminal/text_find.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "door/startup.h"

namespace {

constexpr int kCaseBit = 0x20;  // between an ASCII capital and its small letter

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

// The capital of a folded ASCII letter; every other byte as it is.
uint8_t upper_form(uint8_t folded) {
    return folded >= 'a' && folded <= 'z' ? static_cast<uint8_t>(folded & ~kCaseBit) : folded;
}

// Whether the pattern's characters after its first stand at cells[start + 1 ...].
bool rest_matches(const FindPattern& pattern, const Cell* cells, int start) {
    for (int i = 1; i < pattern.length; ++i) {
        if (kFold.to_lower[cells[start + i].character] != pattern.folded[i]) return false;
    }
    return true;
}

#if defined(__SSE2__)
// The character bytes of sixteen cells, in order.
__m128i characters_of(const Cell* cells) {
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 8));
    return _mm_packus_epi16(_mm_and_si128(first, low_bytes), _mm_and_si128(second, low_bytes));
}

// Which of sixteen characters are either form of one letter.
__m128i either_form(__m128i characters, __m128i lower, __m128i upper) {
    return _mm_or_si128(_mm_cmpeq_epi8(characters, lower), _mm_cmpeq_epi8(characters, upper));
}
#endif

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
}

int find_in_cells(const FindPattern& pattern, const Cell* cells, int count, int from) {
    const int m = pattern.length;
    if (m <= 0) return -1;
    const int last_start = count - m;
    int k = from > 0 ? from : 0;
    const uint8_t first = pattern.folded[0];
#if defined(__SSE2__)
    // Sixteen starts at a time: only where the first and the last character
    // both fit is the rest compared. Every cell read lies before count.
    const __m128i first_lower = _mm_set1_epi8(static_cast<char>(first));
    const __m128i first_upper = _mm_set1_epi8(static_cast<char>(upper_form(first)));
    const uint8_t last = pattern.folded[m - 1];
    const __m128i last_lower = _mm_set1_epi8(static_cast<char>(last));
    const __m128i last_upper = _mm_set1_epi8(static_cast<char>(upper_form(last)));
    for (; k + 15 <= last_start; k += 16) {
        const __m128i at_first = either_form(characters_of(cells + k), first_lower, first_upper);
        const __m128i at_last =
            either_form(characters_of(cells + k + m - 1), last_lower, last_upper);
        unsigned candidates =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(at_first, at_last)));
        while (candidates != 0) {
            const int start = k + __builtin_ctz(candidates);
            if (rest_matches(pattern, cells, start)) return start;
            candidates &= candidates - 1;
        }
    }
#endif
    for (; k <= last_start; ++k) {
        if (kFold.to_lower[cells[k].character] == first && rest_matches(pattern, cells, k)) {
            return k;
        }
    }
    return -1;
}

int find_in_scrollback(const FindPattern& pattern, int newest, int* column) {
    if (pattern.length <= 0) return -1;
    const int width = screen_columns();
    if (newest >= scrollback.line_count) newest = scrollback.line_count - 1;
    for (int n = newest; n >= 0; --n) {
        // Blanks past a line's used cells count too, so a text that ends
        // in a blank is found at the end of a line.
        int count = scrollback_line_used(n) + pattern.length - 1;
        if (count > width) count = width;
        if (count < pattern.length) continue;
        const int found = find_in_cells(pattern, scrollback_line(n), count, 0);
        if (found >= 0) {
            *column = found;
            return n;
        }
    }
    return -1;
}
