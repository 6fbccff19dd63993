// Game output for the benchmarks, made by a seeded generator so that every
// run measures the same bytes: room descriptions, combat spam, chat, prompts
// ended by IAC GA and GMCP Char.Vitals every few lines, as a MUD sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class CorpusKind {
    Plain,     // ASCII text, no colour sequences
    Coloured,  // 16-, 256- and 24-bit colour sequences on most lines
    Utf8,      // coloured, with UTF-8 letters, quotes, box drawing, emoji and stray Latin-1
};

const char* corpus_name(CorpusKind kind);

// The negotiation a game opens with: IAC WILL GMCP and IAC WILL EOR. The
// door's answers go nowhere in the benchmarks, but GMCP must be agreed for
// the vitals messages to be read.
std::string corpus_opening();

// About size bytes of game output of one kind (the opening not included).
// The same kind, size and seed always give the same bytes.
std::string make_corpus(CorpusKind kind, size_t size, uint32_t seed = 1);

// One line of coloured game text ending in CR LF, the n-th of a fixed series.
std::string corpus_line(uint32_t n);

// IAC WILL MCCP2 and IAC SB 86 IAC SE, then text as one zlib stream, flushed
// with Z_SYNC_FLUSH after every piece of 200 to 4000 bytes, the way a game
// compresses each burst of output. compressed_from gets the offset of the
// first compressed byte.
std::string mccp_stream(const std::string& text, size_t* compressed_from);

// A small deterministic generator (xorshift32).
class CorpusRandom {
   public:
    explicit CorpusRandom(uint32_t seed) : state_(seed != 0 ? seed : 1) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // 0 .. n - 1
    uint32_t below(uint32_t n) { return next() % n; }

   private:
    uint32_t state_;
};
