// A fingerprint of everything the caller can be shown while game text goes
// down the road, so that a faster road can be held to the same screens.
#pragma once

#include <cstdint>
#include <string>

// Feeds bytes to a fresh visit in small blocks and folds into one 64-bit
// FNV-1a hash, after every block, the rows of the output region as the
// caller would see them and the colours for the next text, and at the end
// every line of the scrollback. The blocks are small enough that every line
// passes through the output region at some point (on 80x24 and wider).
uint64_t screen_digest(const std::string& bytes);
