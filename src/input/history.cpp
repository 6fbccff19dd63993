#include "input/history.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "door/caller_folder.h"
#include "door/log.h"
#include "door/server_list.h"
#include "input/line_editor.h"
#include "input/password.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr size_t kFileLineSize = 1004;  // a longer line arrives as several entries
constexpr uint32_t kRecentMs = 4999;    // "the last five seconds", inclusive

CommandHistory history;

// Every byte of a section name may become a three-byte escape.
static_assert(3 * (sizeof ServerEntry::section - 1) + 1 <= kEscapedNameSize &&
                  sizeof ".his" - 1 <= kExtensionRoom,
              "a history file's name is never cut");

void free_entries() {
    for (int i = 0; i < history.count; ++i) {
        free(history.entries[i]);
        history.entries[i] = nullptr;
    }
    history.count = 0;
}

}  // namespace

const CommandHistory& command_history = history;

void history_reset() {
    free_entries();
    history.loaded_count = 0;
    history.browse_index = 0;
}

void history_add(const char* line) {
    if (line[0] == '\0') return;
    if (history.count > 0 && strcmp(history.entries[history.count - 1], line) == 0) return;
    if (history.count == kHistoryEntries) {
        free(history.entries[0]);
        memmove(&history.entries[0], &history.entries[1],
                (kHistoryEntries - 1) * sizeof history.entries[0]);
        memmove(&history.stamps[0], &history.stamps[1],
                (kHistoryEntries - 1) * sizeof history.stamps[0]);
        history.count = kHistoryEntries - 1;
        history.entries[history.count] = nullptr;
        if (history.loaded_count > 0) --history.loaded_count;
    }
    const size_t length = strlen(line);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) return;
    memcpy(copy, line, length + 1);
    history.entries[history.count] = copy;
    history.stamps[history.count] = tick_now();
    ++history.count;
}

void history_file_path(char* out, size_t size) {
    if (size == 0) return;
    const ServerEntry* server = current_server();
    char name[kEscapedNameSize];
    safe_file_name(server != nullptr ? server->section : "", name, sizeof name);
    format_bounded(out, size < kCallerFilePathSize ? size : kCallerFilePathSize, "%s/%s.his",
                   caller_folder(), name);
}

void history_load() {
    free_entries();
    history.loaded_count = 0;
    history.browse_index = 0;
    char path[kCallerFilePathSize];
    history_file_path(path, sizeof path);
    FILE* file = fopen(path, "rb");
    if (file != nullptr) {
        // Each piece of up to kFileLineSize - 1 bytes is cut at its first CR
        // or LF, so CR LF and LF endings read alike and whatever follows a
        // stray CR on its line is dropped, even when the CR begins a piece.
        char line[kFileLineSize];
        while (fgets(line, sizeof line, file) != nullptr) {
            line[strcspn(line, "\r\n")] = '\0';
            history_add(line);
        }
        fclose(file);
    }
    history.loaded_count = history.count;
    history.browse_index = history.count;
}

bool history_save() {
    char path[kCallerFilePathSize];
    history_file_path(path, sizeof path);
    // The file is built whole in memory and replaces the old one in a single
    // rename: a crash or a full disk half-way never costs the caller the
    // history of earlier visits.
    size_t size = 0;
    for (int i = 0; i < history.count; ++i) size += strlen(history.entries[i]) + 1;
    char* text = static_cast<char*>(malloc(size + 1));
    bool written = false;
    if (text != nullptr) {
        size_t used = 0;
        for (int i = 0; i < history.count; ++i) {
            const size_t length = strlen(history.entries[i]);
            memcpy(text + used, history.entries[i], length);
            used += length;
            text[used++] = '\n';
        }
        written = replace_file(path, text, used);
        free(text);
    }
    if (!written) log_line("can't write %s", path);
    return written;
}

void history_older() {
    if (password_mode()) return;
    if (history.browse_index == 0) return;
    if (history.browse_index == history.count) save_input_line();
    --history.browse_index;
    set_input_line(history.entries[history.browse_index]);
}

void history_newer() {
    if (password_mode()) return;
    if (history.browse_index >= history.count) return;
    ++history.browse_index;
    if (history.browse_index == history.count) {
        set_input_line(line_editor.saved_line);
    } else {
        set_input_line(history.entries[history.browse_index]);
    }
}

void history_end_browsing() {
    history.browse_index = history.count;
}

void forget_recent_history() {
    const uint32_t now = tick_now();
    while (history.count > history.loaded_count &&
           now - history.stamps[history.count - 1] <= kRecentMs) {
        --history.count;
        free(history.entries[history.count]);
        history.entries[history.count] = nullptr;
    }
    history.browse_index = history.count;
}
