// taliver-bbs: a stand-in BBS for trying the door without a BBS. It starts
// the door exactly as a BBS does (a node folder with DOOR32.SYS, the caller
// handed over as a socket, a terminal, pipes or a loopback port, the
// remaining words passed on), either for the sysop's own terminal or for
// callers of a telnet listener on 127.0.0.1.
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "door_launch.h"
#include "local_caller.h"
#include "telnet_listener.h"

namespace {

constexpr int kUsageExit = 2;
constexpr int kMaxPort = 65535;

const char kUsage[] =
    "taliver-bbs - a stand-in BBS that starts the taliver door for one caller.\n"
    "\n"
    "  taliver-bbs [options] [server] [/ES]\n"
    "\n"
    "The caller is this terminal: its keys go to the door and the door's screen\n"
    "comes back, CP437 shown as UTF-8. Ctrl-C hangs up. The words after the\n"
    "options go to the door after its node folder: a server section of\n"
    "taliver.ini to play at once, /ES for Spanish texts.\n"
    "\n"
    "  --alias NAME    the caller's alias (default: your login name)\n"
    "  --minutes N     minutes left on the BBS (default 0: no limit)\n"
    "  --node N        the node number (default 1)\n"
    "  --door PATH     the door program (default: the taliver beside this one)\n"
    "  --cp437         pass the door's bytes through unchanged, for a terminal\n"
    "                  that shows CP437 itself\n"
    "  --socket        hand the caller over as a socket at descriptor 3, named\n"
    "                  in DOOR32.SYS (the default)\n"
    "  --stdio         hand the caller over on a pseudo-terminal on standard\n"
    "                  input and output, left cooked and echoing (/STDIO)\n"
    "  --pipes         hand the caller over on two pipes on standard input and\n"
    "                  output (/STDIO)\n"
    "  --port          listen on a loopback port and let the door connect to it\n"
    "                  (/PORT:n)\n"
    "  --listen PORT   instead, take telnet callers on 127.0.0.1:PORT, one door\n"
    "                  and node each, until Ctrl-C (PORT 0: any free port)\n"
    "  --help          this text\n"
    "\n"
    "Exit code: the door's own (128 + N when signal N ended it); 2 for a wrong\n"
    "command line or a door that cannot be started.\n";

std::string login_name() {
    const passwd* entry = getpwuid(getuid());
    if (entry != nullptr && entry->pw_name != nullptr && entry->pw_name[0] != '\0') {
        return entry->pw_name;
    }
    const char* user = getenv("USER");
    return user != nullptr && user[0] != '\0' ? user : "sysop";
}

// A DOOR32.SYS value is one line: line breaks and other control bytes in a
// typed alias would shift every line after it.
std::string one_line(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    }
    return line;
}

// A whole decimal number within [low, high].
bool read_number(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

int usage_error(const char* why, const char* word) {
    fprintf(stderr, "taliver-bbs: %s%s\n(taliver-bbs --help tells more)\n", why, word);
    return kUsageExit;
}

// Makes sure descriptors 0, 1 and 2 are open, so that no socket or pipe of
// ours ever lands there (open gives the lowest free descriptor).
void hold_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
    }
}

}  // namespace

int main(int argc, char** argv) {
    DoorCall call;
    call.alias = login_name();
    call.door_path = door_beside_me();
    bool convert = true;
    int listen_port = -1;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        bool has_value = i + 1 < argc;
        if (options_done || word[0] != '-' || word[1] != '-') {
            call.words.push_back(word);
        } else if (strcmp(word, "--") == 0) {
            options_done = true;
        } else if (strcmp(word, "--help") == 0) {
            fputs(kUsage, stdout);
            return 0;
        } else if (strcmp(word, "--cp437") == 0) {
            convert = false;
        } else if (strcmp(word, "--socket") == 0) {
            call.hand_over = HandOver::Socket;
        } else if (strcmp(word, "--stdio") == 0) {
            call.hand_over = HandOver::Stdio;
        } else if (strcmp(word, "--pipes") == 0) {
            call.hand_over = HandOver::Pipes;
        } else if (strcmp(word, "--port") == 0) {
            call.hand_over = HandOver::Port;
        } else if (!has_value) {
            return usage_error("a value is missing after ", word);
        } else if (strcmp(word, "--alias") == 0) {
            call.alias = one_line(argv[++i]);
        } else if (strcmp(word, "--door") == 0) {
            call.door_path = argv[++i];
        } else if (strcmp(word, "--minutes") == 0) {
            if (!read_number(argv[++i], -100000, 100000, call.minutes_left)) {
                return usage_error("not a number of minutes: ", argv[i]);
            }
        } else if (strcmp(word, "--node") == 0) {
            if (!read_number(argv[++i], 1, 99999, call.node)) {
                return usage_error("not a node number: ", argv[i]);
            }
        } else if (strcmp(word, "--listen") == 0) {
            if (!read_number(argv[++i], 0, kMaxPort, listen_port)) {
                return usage_error("not a port: ", argv[i]);
            }
        } else {
            return usage_error("unknown option ", word);
        }
    }
    if (access(call.door_path.c_str(), X_OK) != 0) {
        return usage_error("no door program at ", call.door_path.c_str());
    }
    if (listen_port >= 0 && call.hand_over != HandOver::Socket) {
        return usage_error("--listen hands each caller over as a socket", "");
    }
    hold_standard_descriptors();
    if (listen_port >= 0) return run_telnet_listener(call, listen_port);
    return run_local_caller(call, convert);
}
