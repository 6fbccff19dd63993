// Fuzz target: safe_file_name, which turns aliases and section names (texts
// from callers and sysops) into folder and file names. Its output must stay
// inside its folder whatever the text, and must not lose information while
// it fits: decoding the %XX escapes gives back the name, or a prefix of it
// when the output buffer cut it short.
//
// Input: one byte for the output buffer's size, then the name.

#include <string.h>

#include <string>

#include "door/caller_folder.h"
#include "fuzz_support.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

constexpr size_t kNameCap = 4096;  // longer names are cut; nothing new happens past this

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name the escaped text stands for.
std::string unescape(const char* text) {
    std::string name;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        const int high = hex_value(text[i + 1]);
        FUZZ_CHECK(high >= 0);
        const int low = hex_value(text[i + 2]);
        FUZZ_CHECK(low >= 0);
        name += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return name;
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t* data, size_t size) {
    FuzzBytes bytes(data, size);
    const size_t out_size = bytes.take();
    std::string name(reinterpret_cast<const char*>(bytes.rest()),
                     bytes.rest_size() < kNameCap ? bytes.rest_size() : kNameCap);
    name = name.c_str();  // the door's names end at their first zero byte

    // A canary behind the buffer catches a write past its size.
    char out[260];
    memset(out, 0x5A, sizeof out);
    char* result = safe_file_name(name.c_str(), out, out_size);
    FUZZ_CHECK(result == out);
    for (size_t i = out_size; i < sizeof out; ++i) FUZZ_CHECK(out[i] == 0x5A);
    if (out_size == 0) return 0;

    const size_t length = strnlen(out, out_size);
    FUZZ_CHECK(length < out_size);
    FUZZ_CHECK(strchr(out, '/') == nullptr);
    FUZZ_CHECK(strchr(out, '\\') == nullptr);
    FUZZ_CHECK(out[0] != '.');
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        FUZZ_CHECK(c >= 32 && c <= 126);
    }

    if (name.empty()) {
        FUZZ_CHECK(strncmp(out, "%00", out_size - 1) == 0);
        return 0;
    }
    // Any buffer of four bytes or more holds at least one whole character.
    if (out_size >= 4) FUZZ_CHECK(length > 0);
    const std::string decoded = unescape(out);
    FUZZ_CHECK(name.compare(0, decoded.size(), decoded) == 0);
    // Room for every byte escaped and the terminator: nothing may be cut.
    if (out_size > 3 * name.size() + 3) {
        FUZZ_CHECK(decoded == name);
        FUZZ_CHECK(out[length - 1] != '.' && out[length - 1] != ' ');
    }
    return 0;
}
