// Fuzz target: the command history file, which lives in the caller's folder
// from one visit to the next and may be damaged, cut short or edited by
// hand. Loading must keep at most 100 whole lines; browsing them must put
// only characters the input line can hold into it; and saving then loading
// again must give back exactly the same history.
//
// Input: the file's bytes.

#include <string.h>

#include <string>
#include <vector>

#include "door/caller_folder.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "fuzz_support.h"
#include "game/gmcp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "input/line_editor.h"
#include "support/door_state.h"
#include "terminal/scrollback.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

constexpr size_t kLongestEntry = 1003;  // the reader's line buffer less its terminator

std::vector<std::string> entries() {
    std::vector<std::string> list;
    for (int i = 0; i < command_history.count; ++i) list.push_back(command_history.entries[i]);
    return list;
}

void check_history() {
    FUZZ_CHECK(command_history.count >= 0 && command_history.count <= kHistoryEntries);
    FUZZ_CHECK(command_history.loaded_count == command_history.count);
    FUZZ_CHECK(command_history.browse_index == command_history.count);
    for (int i = 0; i < command_history.count; ++i) {
        const char* entry = command_history.entries[i];
        FUZZ_CHECK(entry != nullptr);
        const size_t length = strlen(entry);
        FUZZ_CHECK(length > 0 && length <= kLongestEntry);
        FUZZ_CHECK(strpbrk(entry, "\r\n") == nullptr);
        if (i > 0) FUZZ_CHECK(strcmp(entry, command_history.entries[i - 1]) != 0);
    }
}

void check_input_line() {
    FUZZ_CHECK(line_editor.input_length >= 0 && line_editor.input_length <= kInputMax);
    FUZZ_CHECK(line_editor.input_cursor == line_editor.input_length);
    FUZZ_CHECK(line_editor.input_line[line_editor.input_length] == '\0');
    for (int i = 0; i < line_editor.input_length; ++i) {
        const unsigned char c = static_cast<unsigned char>(line_editor.input_line[i]);
        FUZZ_CHECK((c >= 32 && c <= 126) || (c >= 128 && c <= 254));
    }
}

// Up through every entry to the oldest, then Down back to the caller's own text.
void browse_everything() {
    const int count = command_history.count;
    for (int i = 0; i <= count; ++i) {
        history_older();
        FUZZ_CHECK(command_history.browse_index >= 0 && command_history.browse_index <= count);
        check_input_line();
    }
    for (int i = 0; i <= count; ++i) {
        history_newer();
        check_input_line();
    }
    FUZZ_CHECK(command_history.browse_index == count);
    FUZZ_CHECK(line_editor.input_length == 0);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t* data, size_t size) {
    const std::string& folder = fuzz_folder();
    static ServerEntry server = [] {
        ServerEntry entry{};
        strcpy(entry.section, "fuzz");
        strcpy(entry.name, "fuzz");
        strcpy(entry.host, "localhost");
        entry.port = 4000;
        return entry;
    }();

    reset_door_state();
    startup_set_exe_folder((folder + "/").c_str());
    set_caller_folder(folder.c_str());
    set_current_server(&server);

    char path[900];
    history_file_path(path, sizeof path);
    FUZZ_CHECK(folder + "/fuzz.his" == path);
    fuzz_write_file(path, data, size);

    history_load();
    check_history();
    browse_everything();

    const std::vector<std::string> loaded = entries();
    FUZZ_CHECK(history_save());
    history_load();
    check_history();
    FUZZ_CHECK(entries() == loaded);

    reset_door_state();
    return 0;
}
