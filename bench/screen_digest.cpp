#include "screen_digest.h"

#include "door/startup.h"
#include "terminal/scrollback.h"
#include "visit.h"

namespace {

constexpr size_t kDigestBlock = 512;

struct Digest {
    uint64_t hash = 14695981039346656037ull;
    void add(uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    void add_line(const Cell* cells, int width) {
        for (int x = 0; x < width; ++x)
            add(static_cast<uint64_t>(cells[x].character) << 8 | cells[x].attribute);
    }
};

}  // namespace

uint64_t screen_digest(const std::string& bytes) {
    bench_visit_reset();
    Digest digest;
    const int width = screen_columns();
    for (size_t at = 0; at < bytes.size(); at += kDigestBlock) {
        const size_t length = bytes.size() - at < kDigestBlock ? bytes.size() - at : kDigestBlock;
        bench_feed_blocks(bytes.data() + at, length);
        const int first =
            scrollback.line_count > output_rows() ? scrollback.line_count - output_rows() : 0;
        for (int n = first; n < scrollback.line_count; ++n)
            digest.add_line(scrollback_line(n), width);
        digest.add(static_cast<uint64_t>(scrollback.line_count) << 32 |
                   static_cast<uint32_t>(scrollback.write_column));
        digest.add(current_attribute());
    }
    for (int n = 0; n < scrollback.line_count; ++n) digest.add_line(scrollback_line(n), width);
    return digest.hash;
}
