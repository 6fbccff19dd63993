// The caller's search (Ctrl-R) and word completion (Tab) over a full
// 2000-line ring, in CPU time: looking for text that is in no line (every
// line is read) on 80x24 and 200x100 game text, beside which stands a
// render of one new line on the same screen (BM_Render); the same on a
// ring of one letter from end to end (a flood of it) and on a hostile ring
// of near misses, where nearly every cell starts a comparison that fails
// only near the text's end; and one Tab among 10,000 distinct words, for
// the newest word, for the oldest one and for a word that is nowhere.
#include <benchmark/benchmark.h>

#include <string>

#include "corpus.h"
#include "input/completion.h"
#include "input/line_editor.h"
#include "terminal/scrollback.h"
#include "terminal/text_find.h"
#include "visit.h"

namespace {

constexpr size_t kRingText = 400000;  // game text that fills the ring at either size
constexpr int kDistinctWordsPerLine = 5;

// A full ring of coloured game text.
bool fill_with_game_text() {
    bench_feed_blocks(corpus_opening() + make_corpus(CorpusKind::Coloured, kRingText, 9));
    return scrollback.line_count == kScrollbackLines;
}

// A full ring of lines of a width - 1 long pattern, repeated.
bool fill_with(const std::string& piece, int width) {
    std::string line;
    while (line.size() + 1 < static_cast<size_t>(width)) line += piece;
    line.resize(static_cast<size_t>(width) - 1);
    std::string text;
    for (int i = 0; i < kScrollbackLines; ++i) text += line + "\r\n";
    bench_feed_blocks(text);
    return scrollback.line_count == kScrollbackLines;
}

enum class Ring { GameText, OneLetter, NearMisses };

// The ring and the text to look for, which no line holds.
struct FindCase {
    bool full;
    std::string text;
};

FindCase fill_ring(Ring ring, int width) {
    std::string ab;  // "abab...ab", 30 letters
    for (int i = 0; i < 15; ++i) ab += "ab";
    switch (ring) {
        case Ring::GameText:
            return {fill_with_game_text(), "silver key"};
        case Ring::OneLetter:
            // One letter everywhere; the text is that letter but one.
            return {fill_with("a", width), std::string(20, 'a') + "b" + std::string(9, 'a')};
        case Ring::NearMisses:
            // Every thirty letters one "b" is a "c": the text, all "ab",
            // is compared for fifteen letters on the average at every "b".
            return {fill_with(ab.substr(0, 28) + "ac", width), ab};
    }
    return {false, ""};
}

void BM_FindNothing(benchmark::State& state, int width, int height, Ring ring) {
    bench_visit_setup(width, height, -1);
    const FindCase c = fill_ring(ring, width);
    if (!c.full) {
        state.SkipWithError("the ring is not full");
        return;
    }
    const std::string& text = c.text;
    FindPattern pattern;
    find_pattern_set(&pattern, text.data(), static_cast<int>(text.size()));
    for (auto _ : state) {
        const double start = bench_thread_cpu_seconds();
        int column = 0;
        const int line = find_in_scrollback(pattern, scrollback.line_count - 1, &column);
        state.SetIterationTime(bench_thread_cpu_seconds() - start);
        if (line >= 0) {
            state.SkipWithError("the text was found");
            break;
        }
    }
}

// A ring of 10,000 distinct words: w100000 (oldest) to w109999 (newest).
void fill_with_distinct_words() {
    std::string text;
    for (int line = 0; line < kScrollbackLines; ++line) {
        for (int i = 0; i < kDistinctWordsPerLine; ++i) {
            text += "w" + std::to_string(100000 + line * kDistinctWordsPerLine + i) + " ";
        }
        text += "\r\n";
    }
    bench_feed_blocks(text);
}

void BM_Complete(benchmark::State& state, const char* typed, const char* expected) {
    bench_visit_setup(80, 24, -1);
    fill_with_distinct_words();
    for (auto _ : state) {
        set_input_line(typed);
        const double start = bench_thread_cpu_seconds();
        editor_key(KeyTab);
        state.SetIterationTime(bench_thread_cpu_seconds() - start);
        if (std::string(line_editor.input_line) != expected) {
            state.SkipWithError(("Tab gave " + std::string(line_editor.input_line)).c_str());
            break;
        }
        completion_end();
    }
}

void register_all() {
    const struct { int width, height; } sizes[] = {{80, 24}, {200, 100}};
    for (const auto& size : sizes) {
        const std::string screen = std::to_string(size.width) + "x" + std::to_string(size.height);
        benchmark::RegisterBenchmark(("BM_FindNothing/" + screen + "/game_text").c_str(),
                                     BM_FindNothing, size.width, size.height, Ring::GameText)
            ->UseManualTime()
            ->Iterations(300)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_FindNothing/" + screen + "/one_letter").c_str(),
                                     BM_FindNothing, size.width, size.height, Ring::OneLetter)
            ->UseManualTime()
            ->Iterations(100)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_FindNothing/" + screen + "/near_misses").c_str(),
                                     BM_FindNothing, size.width, size.height, Ring::NearMisses)
            ->UseManualTime()
            ->Iterations(30)
            ->Unit(benchmark::kMicrosecond);
    }
    const struct {
        const char* name;
        const char* typed;
        const char* expected;
    } tabs[] = {
        {"newest", "w1", "w109999"},
        {"oldest", "w10000", "w100009"},
        {"nowhere", "zz", "zz"},
    };
    for (const auto& tab : tabs) {
        benchmark::RegisterBenchmark(("BM_Complete/10000_words/" + std::string(tab.name)).c_str(),
                                     BM_Complete, tab.typed, tab.expected)
            ->UseManualTime()
            ->Iterations(100)
            ->Unit(benchmark::kMicrosecond);
    }
}

const bool registered = (register_all(), true);

}  // namespace
