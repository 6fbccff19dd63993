#include "game/gmcp.h"

#include <string.h>

#include "door/log.h"
#include "door/server_list.h"
#include "game/game_send.h"
#include "platform/telnet_bytes.h"
#include "platform/text.h"
#include "terminal/render_requests.h"

namespace {

constexpr char kCoreHello[] = "Core.Hello { \"client\": \"TALIVER\", \"version\": \"1.0\" }";
constexpr char kCoreSupportsSet[] = "Core.Supports.Set [ \"Char 1\", \"Char.Vitals 1\" ]";

VitalsTable table = {};

// Where a bare value (number, true, false, null) stops.
bool ends_bare_value(unsigned char c) {
    return c == ',' || c == '}' || c <= 0x20 || c >= 0x80;
}

// Passes over a nested object or array starting at its opening bracket.
// Gives the position after the bracket that closes it, or null when the text
// ends first. Strings inside are read whole, so brackets in them don't count.
const char* skip_nested(const char* p) {
    int depth = 0;
    while (*p != '\0') {
        if (*p == '"') {
            char ignored[2];
            p = read_json_string(p, ignored, sizeof ignored);
            continue;
        }
        if (*p == '{' || *p == '[') ++depth;
        if (*p == '}' || *p == ']') --depth;
        ++p;
        if (depth == 0) return p;
    }
    return nullptr;
}

// Reads a bare value into out (at most kVitalValueSize - 1 characters, DEL
// left out); gives the position where the value ends.
const char* read_bare_value(const char* p, char* out) {
    size_t length = 0;
    while (!ends_bare_value(static_cast<unsigned char>(*p))) {
        if (*p != 0x7F && length < kVitalValueSize - 1) out[length++] = *p;
        ++p;
    }
    out[length] = '\0';
    return p;
}

// Stores every member of the object whose members start at p.
void read_members(const char* p) {
    for (;;) {
        while (*p != '\0' && *p != '"' && *p != '}') ++p;
        if (*p != '"') return;

        char name[kVitalNameSize];
        p = read_json_string(p, name, sizeof name);
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ':') ++p;

        char value[kVitalValueSize];
        if (*p == '"') {
            p = read_json_string(p, value, sizeof value);
            vitals_set(name, value);
        } else if (*p == '{' || *p == '[') {
            p = skip_nested(p);
            if (p == nullptr) return;
        } else {
            p = read_bare_value(p, value);
            vitals_set(name, value);
        }
    }
}

}  // namespace

const VitalsTable& vitals = table;

void vitals_set(const char* name, const char* value) {
    for (int i = 0; i < table.count; ++i) {
        if (equals_ignore_case(table.entries[i].name, name)) {
            copy_bounded(table.entries[i].value, value, kVitalValueSize);
            return;
        }
    }
    if (table.count >= kMaxVitals) return;
    VitalEntry& entry = table.entries[table.count++];
    copy_bounded(entry.name, name, kVitalNameSize);
    copy_bounded(entry.value, value, kVitalValueSize);
}

void vitals_reset() {
    memset(&table, 0, sizeof table);
    table.source = VitalsSource::None;
}

bool vitals_claim(VitalsSource source) {
    if (source == VitalsSource::Msdp && table.source == VitalsSource::Gmcp) return false;
    if (source == VitalsSource::Gmcp && table.source == VitalsSource::Msdp) vitals_reset();
    table.source = source;
    return true;
}

const char* vitals_value(const char* name) {
    for (int i = 0; i < table.count; ++i) {
        if (equals_ignore_case(table.entries[i].name, name)) return table.entries[i].value;
    }
    return nullptr;
}

void gmcp_send_greeting() {
    send_subnegotiation(kOptionGmcp, kCoreHello, sizeof kCoreHello - 1);
    send_subnegotiation(kOptionGmcp, kCoreSupportsSet, sizeof kCoreSupportsSet - 1);
}

void gmcp_handle_message(const char* message) {
    log_trace("gmcp: %.200s", message);
    if (!starts_with_ignore_case(message, "char.vitals") &&
        !starts_with_ignore_case(message, "char.maxstats")) {
        return;
    }
    vitals_claim(VitalsSource::Gmcp);
    const char* brace = strchr(message, '{');
    if (brace != nullptr) read_members(brace + 1);
    mark_screen_dirty();
}

const char* read_json_string(const char* quote, char* out, size_t size) {
    const char* p = quote + 1;
    size_t length = 0;
    while (*p != '\0' && *p != '"') {
        // A backslash makes the next character plain; one at the very end is itself.
        if (*p == '\\' && p[1] != '\0') ++p;
        unsigned char c = static_cast<unsigned char>(*p++);
        if (length + 1 < size) out[length++] = is_printable(c) ? static_cast<char>(c) : '?';
    }
    if (*p == '"') ++p;
    if (size > 0) out[length] = '\0';
    return p;
}
