// Fuzz target: the server list, "taliver.ini", written by hand by sysops.
// Whatever the file holds, every entry the door keeps must be playable
// (a host and a port in 1..65535), every text must end inside its field, and
// every kept entry must be found again by its section name.
//
// Input: the file's bytes.

#include <string.h>

#include <string>

#include "door/server_list.h"
#include "door/startup.h"
#include "fuzz_support.h"
#include "platform/text.h"
#include "support/door_state.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

template <size_t N>
bool terminated(const char (&field)[N]) {
    return strnlen(field, N) < N;
}

void check_entry(const ServerEntry& entry) {
    FUZZ_CHECK(terminated(entry.section));
    FUZZ_CHECK(terminated(entry.name));
    FUZZ_CHECK(terminated(entry.name_es));
    FUZZ_CHECK(terminated(entry.host));
    FUZZ_CHECK(terminated(entry.term_type));
    FUZZ_CHECK(entry.host[0] != '\0');
    FUZZ_CHECK(entry.port >= 1 && entry.port <= 65535);
    FUZZ_CHECK(entry.charset == Charset::Utf8 || entry.charset == Charset::Cp437 ||
               entry.charset == Charset::Latin1);

    const ServerEntry* found = find_server(entry.section);
    FUZZ_CHECK(found != nullptr);
    FUZZ_CHECK(found <= &entry);  // the first entry of that name wins
    FUZZ_CHECK(equals_ignore_case(found->section, entry.section));
    FUZZ_CHECK(display_name(entry) == entry.name || display_name(entry) == entry.name_es);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t* data, size_t size) {
    const std::string& folder = fuzz_folder();
    fuzz_write_file(folder + "/taliver.ini", data, size);

    reset_door_state();
    startup_set_exe_folder((folder + "/").c_str());
    startup_set_spanish(size > 0 && (data[0] & 1) != 0);
    load_server_list();

    FUZZ_CHECK(server_list.server_count >= 0 && server_list.server_count <= kMaxServers);
    for (int i = 0; i < server_list.server_count; ++i) check_entry(server_list.entries[i]);

    reset_door_state();
    return 0;
}
