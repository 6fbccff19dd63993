#include "door/drop_file.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

DropFile state = {-1, "caller", 0, 0};

static_assert(sizeof "/DOOR32.SYS" <= kDropNameRoom,
              "the drop file's name fits after the path word");

FILE* open_drop_file(const char* path_word, char* path, size_t path_size) {
    copy_bounded(path, path_word, kDropPathWordSize);
    size_t length = strlen(path);
    if (length > 3 && equals_ignore_case(path + length - 4, ".sys")) return fopen(path, "r");

    if (length > 0 && path[length - 1] != '/' && path[length - 1] != '\\') {
        path[length++] = '/';
        path[length] = '\0';
    }
    format_bounded(path + length, path_size - length, "door32.sys");
    FILE* file = fopen(path, "r");
    if (file != nullptr) return file;
    format_bounded(path + length, path_size - length, "DOOR32.SYS");
    return fopen(path, "r");
}

}  // namespace

const DropFile& drop_file = state;

void drop_file_reset() {
    state.caller_socket = -1;
    copy_bounded(state.caller_alias, "caller", sizeof state.caller_alias);
    state.minutes_left = 0;
    state.node_number = 0;
}

DropFileResult drop_file_load(const char* path_word, DropFileCheck check) {
    DropFileResult result{};
    result.comm_type = -1;
    result.handle = -1;
    FILE* file = open_drop_file(path_word, result.path, sizeof result.path);
    if (file == nullptr) {
        result.status = DropFileStatus::CantOpen;
        return result;
    }

    char line[256];
    for (int number = 1; number <= 11 && read_line(file, line, sizeof line); ++number) {
        trim(line);
        switch (number) {
            case 1:
                result.comm_type = read_decimal_int(line);
                break;
            case 2:
                result.handle = read_decimal(line);
                break;
            case 7:
                if (line[0] != '\0')
                    copy_bounded(state.caller_alias, line, sizeof state.caller_alias);
                break;
            case 9:
                state.minutes_left = read_decimal_int(line);
                break;
            case 11:
                state.node_number = read_decimal_int(line);
                break;
            default:
                break;
        }
    }
    fclose(file);

    if (check == DropFileCheck::CallerElsewhere) {
        result.status = DropFileStatus::Ok;
        return result;
    }
    // A handle beyond the range of descriptors would name some other
    // descriptor once narrowed, so it is refused like any other bad handle.
    // A descriptor that is no stream socket (closed, a file, a pipe, a
    // terminal) is never read or written: it may be the BBS's own.
    const bool telnet = result.comm_type == 2 || result.comm_type == 0;
    if (!telnet || result.handle <= 0 || result.handle > INT_MAX ||
        descriptor_kind(static_cast<int>(result.handle)) != DescriptorKind::StreamSocket) {
        result.status = DropFileStatus::NotTelnet;
        return result;
    }
    state.caller_socket = static_cast<int>(result.handle);
    result.status = DropFileStatus::Ok;
    return result;
}

void drop_file_set(const DropFile& values) {
    state = values;
}
