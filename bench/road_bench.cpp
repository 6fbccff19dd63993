// The game-text road: feed_game_data -> telnet_feed -> ansi_parser_feed ->
// decode_game_byte -> scrollback_feed_char, measured in bytes of game input
// per second; and the same road under MCCP2 beside zlib's own inflate of
// the same stream.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corpus.h"
#include "game/gmcp.h"
#include "game/mccp.h"
#include "game/telnet.h"
#include "screen_digest.h"
#include "terminal/scrollback.h"
#include "visit.h"

namespace {

constexpr size_t kCorpusSize = 4 << 20;
constexpr size_t kReceiveBlock = 8192;

const std::string& corpus(CorpusKind kind) {
    static const std::string plain = corpus_opening() + make_corpus(CorpusKind::Plain, kCorpusSize);
    static const std::string coloured =
        corpus_opening() + make_corpus(CorpusKind::Coloured, kCorpusSize);
    static const std::string utf8 = corpus_opening() + make_corpus(CorpusKind::Utf8, kCorpusSize);
    switch (kind) {
        case CorpusKind::Plain:
            return plain;
        case CorpusKind::Coloured:
            return coloured;
        default:
            return utf8;
    }
}

struct Compressed {
    std::string stream;    // negotiation, then the zlib stream
    size_t zlib_from = 0;  // where the zlib stream begins
};

const Compressed& compressed_coloured() {
    static const Compressed c = [] {
        Compressed made;
        made.stream = mccp_stream(corpus(CorpusKind::Coloured), &made.zlib_from);
        return made;
    }();
    return c;
}

// What one pass of the road leaves behind, to show that the work was done.
struct RoadResult {
    uint32_t text_count;
    int vitals_count;
    bool compression_on;
};

// The screens each corpus gives on 80x24 (screen_digest), recorded from the
// road as it was before its colour and text fast paths and its cheap floods
// of clears and lines: a faster road must show the caller the very same cells.
uint64_t recorded_screens(CorpusKind kind) {
    switch (kind) {
        case CorpusKind::Plain:
            return 0x7222b9640ebf8d50ull;
        case CorpusKind::Coloured:
            return 0xbc6358d7178458e6ull;
        default:
            return 0xf5aba13a444b79dcull;
    }
}

RoadResult road_once(const std::string& bytes) {
    bench_visit_reset();
    bench_feed_blocks(bytes);
    return RoadResult{telnet.text_count, vitals.count, mccp.mccp_on};
}

void set_up() {
    bench_visit_setup(80, 24, -1);
}

void BM_Road(benchmark::State& state, CorpusKind kind) {
    set_up();
    const std::string& bytes = corpus(kind);
    RoadResult result{};
    for (auto _ : state) {
        state.PauseTiming();
        bench_visit_reset();
        state.ResumeTiming();
        bench_feed_blocks(bytes);
        state.PauseTiming();
        result = RoadResult{telnet.text_count, vitals.count, mccp.mccp_on};
        state.ResumeTiming();
    }
    if (result.text_count < bytes.size() / 2 || result.vitals_count == 0) {
        state.SkipWithError("the road did not carry the text through");
    } else if (screen_digest(bytes) != recorded_screens(kind)) {
        state.SkipWithError("the road shows the caller other screens than recorded");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["text_share"] = static_cast<double>(result.text_count) / bytes.size();
}

void BM_MccpRoad(benchmark::State& state) {
    set_up();
    const Compressed& c = compressed_coloured();
    const RoadResult plain = road_once(corpus(CorpusKind::Coloured));
    RoadResult result{};
    for (auto _ : state) {
        state.PauseTiming();
        bench_visit_reset();
        state.ResumeTiming();
        bench_feed_blocks(c.stream);
        state.PauseTiming();
        result = RoadResult{telnet.text_count, vitals.count, mccp.mccp_on};
        state.ResumeTiming();
    }
    // The same text must have come through, inflated.
    if (result.text_count != plain.text_count || result.compression_on) {
        state.SkipWithError("the inflated road differs from the plain road");
    }
    const size_t inflated = corpus(CorpusKind::Coloured).size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inflated));
    state.counters["compression_ratio"] =
        static_cast<double>(inflated) / (c.stream.size() - c.zlib_from);
}

// zlib alone on the same stream, in the same blocks, into the same 8192-byte
// buffer, with the same flush mode: the speed the road is held against.
void BM_MccpZlibOnly(benchmark::State& state) {
    const Compressed& c = compressed_coloured();
    const char* data = c.stream.data() + c.zlib_from;
    const size_t length = c.stream.size() - c.zlib_from;
    std::vector<unsigned char> output(kMccpOutputSize);
    size_t total = 0;
    for (auto _ : state) {
        z_stream stream{};
        inflateInit(&stream);
        total = 0;
        int result = Z_OK;
        for (size_t at = 0; at < length && result != Z_STREAM_END; at += kReceiveBlock) {
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + at));
            stream.avail_in =
                static_cast<uInt>(length - at < kReceiveBlock ? length - at : kReceiveBlock);
            do {
                stream.next_out = output.data();
                stream.avail_out = static_cast<uInt>(output.size());
                result = inflate(&stream, Z_SYNC_FLUSH);
                total += output.size() - stream.avail_out;
                benchmark::DoNotOptimize(output.data());
            } while ((stream.avail_in > 0 || stream.avail_out == 0) && result == Z_OK);
        }
        inflateEnd(&stream);
    }
    const size_t inflated = corpus(CorpusKind::Coloured).size();
    if (total != inflated) state.SkipWithError("zlib did not give back the corpus");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inflated));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Road, plain, CorpusKind::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Road, coloured, CorpusKind::Coloured)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Road, utf8, CorpusKind::Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MccpRoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MccpZlibOnly)->Unit(benchmark::kMillisecond);
