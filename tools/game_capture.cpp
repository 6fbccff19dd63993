// taliver-capture: records what a game sends the door, for the game fixtures
// under tests/fixtures/games/ (tools/capture-tinymux makes the TinyMUX ones).
//
//     taliver-capture [--quiet MS] HOST PORT OUTPUT [COMMAND...]
//
// It connects to the game and plays the door's side of a visit on an 80x24
// screen: every block the game sends goes through the door's own road
// (feed_game_data), so the telnet negotiation is answered by the door's own
// engine, byte for byte as the door answers it. Once the game has been
// quiet for MS milliseconds (700 unless told) the next COMMAND goes out
// with CR LF, as the door sends a typed line; after the last one it waits
// until the game hangs up or goes quiet again. COMMAND bytes go out as
// given, so write them in the game's character set (Latin-1 for TinyMUX:
// $'say caf\xe9' in bash). Every byte received, negotiation included, is
// written to OUTPUT exactly as it came; the text the door made of it (read
// as Latin-1) is printed, for a look before the fixture is kept.
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/server_list.h"
#include "door/startup.h"
#include "game/connect.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "game/mccp.h"
#include "game/telnet.h"
#include "platform/net.h"
#include "platform/text.h"
#include "terminal/ansi_parser.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"
#include "terminal_text.h"

namespace {

constexpr int kScreenWidth = 80;
constexpr int kScreenHeight = 24;
constexpr int kDefaultQuietMs = 700;
constexpr int kStepDeadlineMs = 20000;  // a game that never goes quiet
constexpr size_t kReceiveBlock = 8192;  // what the play loop reads at most

const char kUsage[] =
    "taliver-capture - records what a game sends the door, for test fixtures.\n"
    "\n"
    "  taliver-capture [--quiet MS] HOST PORT OUTPUT [COMMAND...]\n"
    "\n"
    "Connects, answers the telnet negotiation as the door does (80x24 screen),\n"
    "sends each COMMAND with CR LF once the game has been quiet for MS ms\n"
    "(default 700), waits for the game to hang up or go quiet after the last,\n"
    "and writes every byte received to OUTPUT. Commands go out as given: write\n"
    "them in the game's character set.\n";

struct Capture {
    int fd = -1;
    std::string received;
    bool closed = false;  // the game hung up
};

// A connected, non-blocking socket to host:port, or -1 (said why on stderr).
int connect_game(const char* host, const char* port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host, port, &hints, &found);
    if (lookup != 0) {
        fprintf(stderr, "taliver-capture: %s: %s\n", host, gai_strerror(lookup));
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        fprintf(stderr, "taliver-capture: cannot connect to %s:%s: %s\n", host, port,
                strerror(errno));
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Reads the game until it has said nothing for quiet_ms, hangs up, or the
// step's deadline passes; every block is kept and goes down the door's road.
void read_until_quiet(Capture& capture, int quiet_ms) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepDeadlineMs);
    char block[kReceiveBlock];
    while (!capture.closed && std::chrono::steady_clock::now() < deadline) {
        const int ready = socket_wait(capture.fd, WaitFor::Read, quiet_ms);
        if (ready == 0) return;
        const long n = ready > 0 ? socket_recv(capture.fd, block, sizeof block) : -1;
        if (n < 0 &&
            (error_would_block(socket_last_error()) || error_interrupted(socket_last_error()))) {
            continue;
        }
        if (n <= 0) {
            capture.closed = true;
            return;
        }
        capture.received.append(block, static_cast<size_t>(n));
        feed_game_data(block, static_cast<size_t>(n));
    }
}

// The door's state for one visit to a Latin-1 game that may offer MCCP2 and
// GMCP (the defaults of a server entry), with fd as the game socket.
void start_visit(int fd) {
    static ServerEntry server{};
    copy_bounded(server.section, "capture", sizeof server.section);
    copy_bounded(server.name, "Capture", sizeof server.name);
    server.charset = Charset::Latin1;
    server.mccp = true;
    server.gmcp = true;
    startup_reset();
    startup_set_screen_size(kScreenWidth, kScreenHeight);
    server_list_reset();
    set_current_server(&server);
    telnet_reset();
    scrollback_reset();
    ansi_parser_reset();
    vitals_reset();
    render_requests_reset();
    game_connection_reset();
    game_gone_clear();
    game_socket_set(fd);
}

// The scrollback as the caller would read it, in UTF-8, on standard output.
void print_text() {
    for (int n = 0; n < scrollback.line_count; ++n) {
        const Cell* cells = scrollback_line(n);
        uint8_t line[kLineCells];
        int length = 0;
        for (int x = 0; x < kScreenWidth; ++x) {
            line[x] = cells[x].character < 0x20 ? ' ' : cells[x].character;
            if (line[x] != ' ') length = x + 1;
        }
        char text[kLineCells * kMaxUtf8PerCp437 + 1];
        const size_t size = cp437_to_utf8(line, static_cast<size_t>(length), text);
        printf("| %.*s\n", static_cast<int>(size), text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int quiet_ms = kDefaultQuietMs;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--quiet") == 0) {
        quiet_ms = atoi(argv[2]);
        first = 3;
    }
    if (argc - first < 3 || quiet_ms <= 0) {
        fputs(kUsage, stderr);
        return 2;
    }
    const char* output_path = argv[first + 2];
    ignore_sigpipe();
    Capture capture;
    capture.fd = connect_game(argv[first], argv[first + 1]);
    if (capture.fd < 0) return 1;
    start_visit(capture.fd);

    read_until_quiet(capture, quiet_ms);
    int sent = 0;
    for (int i = first + 3; i < argc && !capture.closed; ++i) {
        const std::string line = std::string(argv[i]) + "\r\n";
        send_to_game(line.data(), static_cast<long>(line.size()));
        ++sent;
        read_until_quiet(capture, quiet_ms);
    }
    game_socket_close();
    mccp_stop();

    FILE* out = fopen(output_path, "wb");
    bool written = out != nullptr;
    if (out != nullptr) {
        written = fwrite(capture.received.data(), 1, capture.received.size(), out) ==
                  capture.received.size();
        written = fclose(out) == 0 && written;
    }
    if (!written) {
        fprintf(stderr, "taliver-capture: cannot write %s\n", output_path);
        return 1;
    }
    print_text();
    fprintf(stderr, "taliver-capture: %zu bytes to %s; %d of %d commands sent; %s\n",
            capture.received.size(), output_path, sent, argc - first - 3,
            capture.closed ? "the game hung up" : "the game went quiet");
    return sent == argc - first - 3 ? 0 : 1;
}
