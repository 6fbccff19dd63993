// Character sets: the caller's terminal is CP437; games send UTF-8,
// ISO 8859-1 or CP437. Converts each game character to one CP437 byte and
// each CP437 byte of a typed line to the game's bytes.
#pragma once

#include <cstdint>

enum class Charset : int32_t { Utf8 = 0, Cp437 = 1, Latin1 = 2 };
