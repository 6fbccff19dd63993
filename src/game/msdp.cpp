#include "game/msdp.h"

#include <string.h>

#include "door/log.h"
#include "door/server_list.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "platform/telnet_bytes.h"
#include "platform/text.h"
#include "terminal/render_requests.h"

const MsdpVital kMsdpVitals[] = {
    {"HEALTH", "hp"},         {"HEALTH_MAX", "maxhp"},
    {"MANA", "mp"},           {"MANA_MAX", "maxmp"},
    {"MOVEMENT", "mv"},       {"MOVEMENT_MAX", "maxmv"},
    {"EXPERIENCE", "xp"},     {"EXPERIENCE_MAX", "maxxp"},
    {"EXPERIENCE_TNL", "nl"}, {"EXPERIENCE_TNL_MAX", "maxnl"},
};

namespace {

constexpr size_t kNameSize = 32;     // longer than every name asked for
constexpr size_t kReportSize = 512;  // the REPORT request
constexpr size_t kTraceSize = 201;   // the debug line shows this much of a message
constexpr char kReport[] = "REPORT";

bool opens(uint8_t c) {
    return c == kMsdpTableOpen || c == kMsdpArrayOpen;
}

bool closes(uint8_t c) {
    return c == kMsdpTableClose || c == kMsdpArrayClose;
}

// The vitals-table name for an MSDP variable; null when the door does not
// show it.
const char* vital_for(const char* variable) {
    for (const MsdpVital& v : kMsdpVitals) {
        if (equals_ignore_case(v.variable, variable)) return v.vital;
    }
    return nullptr;
}

// Where the reader of one message stands.
enum class MsdpPart {
    None,   // between values, or in a value the door does not keep
    Name,   // after VAR
    Value,  // after VAL
};

// The reader of one message: VAR and VAL at the top level, everything inside
// a table or an array passed over by counting brackets.
struct MsdpReader {
    MsdpPart part;
    bool have_name;  // the last VAR's name is complete
    bool name_cut;   // the name was longer than any the door knows
    int depth;       // open tables and arrays
    char name[kNameSize];
    size_t name_length;
    char value[kVitalValueSize];
    size_t value_length;
};

// A value is over: stores it when its variable is one the status line shows.
void finish_value(MsdpReader& r) {
    if (r.part != MsdpPart::Value || r.name_cut) return;
    r.name[r.name_length] = '\0';
    r.value[r.value_length] = '\0';
    const char* vital = vital_for(r.name);
    if (vital != nullptr && vitals_claim(VitalsSource::Msdp)) vitals_set(vital, r.value);
}

// One byte of a message.
void read_byte(MsdpReader& r, uint8_t c) {
    if (r.depth > 0) {
        if (opens(c)) ++r.depth;
        if (closes(c)) --r.depth;
        return;
    }
    switch (c) {
        case kMsdpVar:
            finish_value(r);
            r.part = MsdpPart::Name;
            r.name_length = 0;
            r.name_cut = false;
            r.have_name = false;
            return;
        case kMsdpVal:
            finish_value(r);
            if (r.part == MsdpPart::Name) r.have_name = true;
            r.part = r.have_name ? MsdpPart::Value : MsdpPart::None;
            r.value_length = 0;
            return;
        case kMsdpTableOpen:
        case kMsdpArrayOpen:
            // A table or an array as the value: nothing of it is kept.
            r.part = MsdpPart::None;
            r.depth = 1;
            return;
        case kMsdpTableClose:
        case kMsdpArrayClose:
            // A close without its open: the value before it still counts.
            finish_value(r);
            r.part = MsdpPart::None;
            return;
        default:
            break;
    }
    switch (r.part) {
        case MsdpPart::Name:
            if (r.name_length + 1 < kNameSize) {
                r.name[r.name_length++] = static_cast<char>(c);
            } else {
                r.name_cut = true;
            }
            break;
        case MsdpPart::Value:
            if (r.value_length + 1 < kVitalValueSize) {
                r.value[r.value_length++] = is_printable(c) ? static_cast<char>(c) : '?';
            }
            break;
        case MsdpPart::None:
            break;
    }
}

// The message as the debug log shows it: NAME=value pairs, tables in {},
// arrays in [], anything unprintable as '?'; cut to the trace's size.
void trace(const uint8_t* payload, size_t length) {
    char text[kTraceSize];
    size_t n = 0;
    for (size_t i = 0; i < length && n + 1 < sizeof text; ++i) {
        const uint8_t c = payload[i];
        char shown = is_printable(c) ? static_cast<char>(c) : '?';
        if (c == kMsdpVar) {
            if (n == 0) continue;
            shown = ' ';
        } else if (c == kMsdpVal) {
            shown = '=';
        } else if (c == kMsdpTableOpen) {
            shown = '{';
        } else if (c == kMsdpTableClose) {
            shown = '}';
        } else if (c == kMsdpArrayOpen) {
            shown = '[';
        } else if (c == kMsdpArrayClose) {
            shown = ']';
        }
        text[n++] = shown;
    }
    text[n] = '\0';
    log_line("msdp: %s", text);
}

}  // namespace

void msdp_send_report() {
    uint8_t request[kReportSize];
    size_t n = 0;
    request[n++] = kMsdpVar;
    memcpy(request + n, kReport, sizeof kReport - 1);
    n += sizeof kReport - 1;
    for (const MsdpVital& v : kMsdpVitals) {
        const size_t length = strlen(v.variable);
        if (n + 1 + length > sizeof request) break;
        request[n++] = kMsdpVal;
        memcpy(request + n, v.variable, length);
        n += length;
    }
    send_subnegotiation(kOptionMsdp, request, static_cast<long>(n));
}

void msdp_handle_message(const uint8_t* payload, size_t length) {
    if (server_list.debug_log) trace(payload, length);
    MsdpReader reader{};
    for (size_t i = 0; i < length; ++i) read_byte(reader, payload[i]);
    finish_value(reader);
    mark_screen_dirty();
}
