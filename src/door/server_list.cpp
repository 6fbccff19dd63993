#include "door/server_list.h"

#include <stdio.h>
#include <string.h>

#include "door/log.h"
#include "door/startup.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

ServerList list;
const ServerEntry* current = nullptr;

void start_entry(ServerEntry& entry, const char* section_name) {
    memset(&entry, 0, sizeof entry);
    copy_bounded(entry.section, section_name, sizeof entry.section);
    copy_bounded(entry.name, section_name, sizeof entry.name);
    entry.port = 23;
    entry.charset = Charset::Utf8;
    entry.mccp = true;
    entry.gmcp = true;
    entry.msdp = true;
    entry.tls = false;
    entry.tls_verify = true;
}

Charset read_charset(const char* value) {
    if (equals_ignore_case(value, "CP437")) return Charset::Cp437;
    if (equals_ignore_case(value, "LATIN1")) return Charset::Latin1;
    return Charset::Utf8;
}

void set_server_key(ServerEntry& entry, const char* key, const char* value) {
    if (equals_ignore_case(key, "Name")) {
        copy_bounded(entry.name, value, sizeof entry.name);
    } else if (equals_ignore_case(key, "NameES")) {
        copy_bounded(entry.name_es, value, sizeof entry.name_es);
    } else if (equals_ignore_case(key, "Host")) {
        copy_bounded(entry.host, value, sizeof entry.host);
    } else if (equals_ignore_case(key, "Port")) {
        entry.port = read_decimal_int(value);
    } else if (equals_ignore_case(key, "TermType")) {
        copy_bounded(entry.term_type, value, sizeof entry.term_type);
    } else if (equals_ignore_case(key, "Charset")) {
        entry.charset = read_charset(value);
    } else if (equals_ignore_case(key, "MCCP")) {
        entry.mccp = yes_no(value[0]);
    } else if (equals_ignore_case(key, "GMCP")) {
        entry.gmcp = yes_no(value[0]);
    } else if (equals_ignore_case(key, "MSDP")) {
        entry.msdp = yes_no(value[0]);
    } else if (equals_ignore_case(key, "TLS")) {
        entry.tls = yes_no(value[0]);
    } else if (equals_ignore_case(key, "TLSVerify")) {
        entry.tls_verify = yes_no(value[0]);
    }
}

void set_global_key(const char* key, const char* value) {
    if (equals_ignore_case(key, "Idle")) {
        list.idle_minutes = read_decimal_int(value);
    } else if (equals_ignore_case(key, "Debug")) {
        list.debug_log = yes_no(value[0]);
    }
}

// Moves the usable entries up, in order, and logs each one dropped.
void drop_unusable_entries(int read_count) {
    int kept = 0;
    for (int i = 0; i < read_count; ++i) {
        const ServerEntry& entry = list.entries[i];
        if (entry.host[0] == '\0' || entry.port < 1 || entry.port > 65535) {
            log_line("taliver.ini: [%s] has no Host or a bad Port", entry.section);
            continue;
        }
        if (kept != i) list.entries[kept] = entry;
        ++kept;
    }
    list.server_count = kept;
}

}  // namespace

const ServerList& server_list = list;

const ServerEntry* current_server() {
    return current;
}

void set_current_server(const ServerEntry* entry) {
    current = entry;
}

void server_list_reset() {
    for (ServerEntry& entry : list.entries) memset(&entry, 0, sizeof entry);
    list.server_count = 0;
    list.idle_minutes = 60;
    list.debug_log = false;
    current = nullptr;
}

static_assert(sizeof "taliver.ini" <= kShortNameRoom, "the list's name fits beside the executable");

void load_server_list() {
    char path[kFilePathSize];
    format_bounded(path, sizeof path, "%staliver.ini", startup.exe_folder);
    FILE* file = fopen(path, "r");
    if (file == nullptr) {
        log_line("can't open %s", path);
        return;
    }

    int read_count = 0;
    ServerEntry* section = nullptr;  // null: the global section
    char line[256];
    while (read_line(file, line, sizeof line)) {
        trim(line);
        if (line[0] == '\0' || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            char* name = line + 1;
            char* close = strchr(name, ']');
            if (close != nullptr) *close = '\0';
            trim(name);
            if (equals_ignore_case(name, "taliver") || read_count >= kMaxServers) {
                section = nullptr;
            } else {
                section = &list.entries[read_count++];
                start_entry(*section, name);
            }
            continue;
        }
        char* equals = strchr(line, '=');
        if (equals == nullptr) continue;
        *equals = '\0';
        char* key = trim(line);
        char* value = trim(equals + 1);
        if (section == nullptr) {
            set_global_key(key, value);
        } else {
            set_server_key(*section, key, value);
        }
    }
    fclose(file);
    drop_unusable_entries(read_count);
}

Charset server_charset() {
    const ServerEntry* server = current_server();
    return server != nullptr ? server->charset : Charset::Utf8;
}

const ServerEntry* find_server(const char* name) {
    for (int i = 0; i < list.server_count; ++i) {
        if (equals_ignore_case(list.entries[i].section, name)) return &list.entries[i];
    }
    return nullptr;
}

const char* display_name(const ServerEntry& entry) {
    if (startup.spanish_texts && entry.name_es[0] != '\0') return entry.name_es;
    return entry.name;
}
