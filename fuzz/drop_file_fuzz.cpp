// Fuzz target: the DOOR32.SYS reader. The BBS writes the file, but a broken
// or hand-made one must only ever give a refused caller, never a crash, a
// descriptor the door did not check, or an alias it cannot show.
//
// Input: one byte choosing how the command line names the file (its folder
// with or without a "/", the file itself, the upper-case name), then the
// file's bytes.

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "door/drop_file.h"
#include "fuzz_support.h"
#include "support/door_state.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

bool is_white(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t* data, size_t size) {
    FuzzBytes bytes(data, size);
    const int form = bytes.take() % 4;
    const std::string& folder = fuzz_folder();
    const std::string lower = folder + "/door32.sys";
    const std::string upper = folder + "/DOOR32.SYS";
    unlink(lower.c_str());
    unlink(upper.c_str());
    const std::string& file = form == 3 ? upper : lower;
    fuzz_write_file(file, bytes.rest(), bytes.rest_size());

    std::string path_word;
    switch (form) {
        case 0:
            path_word = folder;
            break;
        case 1:
            path_word = folder + "/";
            break;
        case 2:
            path_word = lower;
            break;
        default:
            path_word = folder;
            break;
    }

    reset_door_state();
    const DropFileResult result = drop_file_load(path_word.c_str());
    FUZZ_CHECK(result.status != DropFileStatus::CantOpen);
    FUZZ_CHECK(strnlen(result.path, sizeof result.path) < sizeof result.path);
    FUZZ_CHECK(file == result.path);
    if (result.status == DropFileStatus::Ok) {
        FUZZ_CHECK(result.comm_type == 2 || result.comm_type == 0);
        FUZZ_CHECK(result.handle > 0 && result.handle <= INT_MAX);
        FUZZ_CHECK(drop_file.caller_socket == result.handle);
    } else {
        FUZZ_CHECK(drop_file.caller_socket == -1);
    }

    const char* alias = drop_file.caller_alias;
    const size_t alias_length = strnlen(alias, sizeof drop_file.caller_alias);
    FUZZ_CHECK(alias_length > 0 && alias_length < sizeof drop_file.caller_alias);
    FUZZ_CHECK(!is_white(alias[0]));
    FUZZ_CHECK(strchr(alias, '\n') == nullptr);
    reset_door_state();
    return 0;
}
