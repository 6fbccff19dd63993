#include "platform/text.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

char* trim(char* text) {
    size_t length = strlen(text);
    while (length > 0 && is_white(text[length - 1])) --length;
    text[length] = '\0';
    size_t start = 0;
    while (start < length && is_white(text[start])) ++start;
    if (start > 0) memmove(text, text + start, length - start + 1);
    return text;
}

void copy_bounded(char* out, const char* source, size_t n) {
    if (n == 0) return;
    size_t length = strnlen(source, n - 1);
    memcpy(out, source, length);
    out[length] = '\0';
}

void format_bounded(char* out, size_t n, const char* format, ...) {
    if (n == 0) return;
    va_list args;
    va_start(args, format);
    int result = vsnprintf(out, n, format, args);
    va_end(args);
    if (result < 0) out[0] = '\0';
}

void print_console(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

bool yes_no(char first) {
    return first == '1' || first == 'Y' || first == 'y' || first == 'T' || first == 't';
}

long read_decimal(const char* text) {
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    unsigned long long value = 0;
    const unsigned long long limit = static_cast<unsigned long long>(LONG_MAX) + 1;
    while (*text >= '0' && *text <= '9') {
        value = value <= limit / 10 ? value * 10 + static_cast<unsigned>(*text - '0') : limit;
        if (value > limit) value = limit;
        ++text;
    }
    if (negative) return value >= limit ? LONG_MIN : -static_cast<long>(value);
    return value > static_cast<unsigned long long>(LONG_MAX) ? LONG_MAX : static_cast<long>(value);
}

int read_decimal_int(const char* text) {
    long value = read_decimal(text);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

char fold_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignore_case(const char* a, const char* b) {
    while (*a != '\0' && fold_ascii(*a) == fold_ascii(*b)) {
        ++a;
        ++b;
    }
    return fold_ascii(*a) == fold_ascii(*b);
}

bool starts_with_ignore_case(const char* text, const char* prefix) {
    while (*prefix != '\0') {
        if (fold_ascii(*text) != fold_ascii(*prefix)) return false;
        ++text;
        ++prefix;
    }
    return true;
}
