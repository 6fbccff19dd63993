#include "door/caller_folder.h"

#include <stdio.h>
#include <string.h>

#include "door/drop_file.h"
#include "door/startup.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

CallerFolder state;

static_assert(sizeof "saves" <= kShortNameRoom, "the saves folder fits beside the executable");
static_assert(sizeof "settings" <= kEscapedNameSize && sizeof ".ini" - 1 <= kExtensionRoom,
              "the settings file's name is never cut");
// Every byte of a name may become a three-byte escape.
static_assert(3 * (sizeof DropFile::caller_alias - 1) + 1 <= kEscapedAliasSize,
              "an escaped alias is never cut");

bool is_reserved_device(const char* name) {
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "COM", "LPT"};
    for (int d = 0; d < 6; ++d) {
        if (!starts_with_ignore_case(name, devices[d])) continue;
        const char* after = name + 3;
        if (d >= 4 && *after >= '0' && *after <= '9') ++after;
        if (*after == '\0' || *after == ' ' || *after == '.') return true;
    }
    return false;
}

bool needs_escape(unsigned char c, size_t index, size_t length) {
    if (c < 32 || c > 126) return true;
    if (strchr("\\/:*?\"<>|%", c) != nullptr) return true;
    if (c == '.' && (index == 0 || index == length - 1)) return true;
    if (c == ' ' && index == length - 1) return true;
    return false;
}

}  // namespace

const CallerFolder& caller_folder_state = state;

char* safe_file_name(const char* name, char* out, size_t n) {
    if (n == 0) return out;
    size_t length = strlen(name);
    if (length == 0) {
        copy_bounded(out, "%00", n);
        return out;
    }
    bool reserved = is_reserved_device(name);
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        // The cut: an escape is three bytes, and the terminator needs one more.
        if ((i > 0 && used + 4 >= n) || used + 4 > n) break;
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (needs_escape(c, i, length) || (i == 0 && reserved)) {
            snprintf(out + used, 4, "%%%02X", c);
            used += 3;
        } else {
            out[used++] = static_cast<char>(c);
        }
    }
    out[used] = '\0';
    return out;
}

void prepare_caller_folder() {
    char saves[kFilePathSize];
    format_bounded(saves, sizeof saves, "%ssaves", startup.exe_folder);
    make_folder(saves);
    char alias[kEscapedAliasSize];
    safe_file_name(drop_file.caller_alias, alias, sizeof alias);
    format_bounded(state.caller_folder, sizeof state.caller_folder, "%s/%s", saves, alias);
    make_folder(state.caller_folder);
}

const char* caller_folder() {
    return state.caller_folder;
}

void set_caller_folder(const char* path) {
    copy_bounded(state.caller_folder, path, sizeof state.caller_folder);
}

void settings_file_path(char* out, size_t n) {
    char name[kEscapedNameSize];
    safe_file_name("settings", name, sizeof name);
    format_bounded(out, n < kCallerFilePathSize ? n : kCallerFilePathSize, "%s/%s.ini",
                   state.caller_folder, name);
}
