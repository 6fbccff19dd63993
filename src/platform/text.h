// Small text helpers that every part of the door uses.
#pragma once

#include <cstddef>

// Strips leading and trailing white space (blank, tab, CR, LF, VT, FF) in place.
char* trim(char* text);

// Copies at most n - 1 bytes of source into a buffer of n bytes, always terminated.
void copy_bounded(char* out, const char* source, size_t n);

// printf into a buffer of n bytes, cut to n - 1, always terminated.
void format_bounded(char* out, size_t n, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// printf to the door's standard output.
void print_console(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An ini on/off value from its first character: "1", "Y", "y", "T", "t" mean on.
bool yes_no(char first);

// A decimal number as the door's files write it: an optional sign and the
// digits after it, up to the first other character; text that does not
// begin with digits reads as 0. Values beyond the range are clamped.
long read_decimal(const char* text);
int read_decimal_int(const char* text);

// ASCII-only case folding, as every case-insensitive comparison in the door uses.
char fold_ascii(char c);

// Whether a byte is printable ASCII (blank to tilde): what a game's text may
// put into a log line or the vitals as it is.
inline bool is_printable(unsigned char c) {
    return c >= 0x20 && c <= 0x7E;
}
bool equals_ignore_case(const char* a, const char* b);
// Whether text begins with prefix, ignoring case.
bool starts_with_ignore_case(const char* text, const char* prefix);
