#include "game/telnet.h"

namespace {

struct TelnetEngine {
    bool server_echo = false;
};
TelnetEngine engine;

}  // namespace

bool server_echo() { return engine.server_echo; }

void set_server_echo(bool on) { engine.server_echo = on; }
