#include "local_caller.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bbs_signals.h"
#include "terminal_text.h"

namespace {

constexpr size_t kReadBytes = 4096;
constexpr size_t kConsoleCap = 65536;    // the door's own console lines kept for after
constexpr int kHangUpGraceMs = 10000;    // how long a door may take to end after a hang-up
constexpr int kDrainAfterExitMs = 2000;  // what it sent before ending, still on its way
constexpr int kPollWhileEndingMs = 100;

using Clock = std::chrono::steady_clock;

// What the relay has in hand; -1 marks a descriptor that is finished.
struct Relay {
    pid_t door = -1;
    int door_status = 0;
    bool door_ended = false;
    HandOver hand_over = HandOver::Socket;
    int socket = -1;    // the BBS's end of the caller's link, where the door's screen comes
    int keys_fd = -1;   // where the caller's keys go to the door (the socket, but for pipes)
    int listener = -1;  // the loopback port, until the door has connected to it
    int console = -1;   // the door's standard output and error (error only, on stdio)
    int signals = -1;
    bool keyboard_open = true;
    bool screen_open = true;
    bool hung_up = false;    // the BBS has dropped the caller
    int hang_up_signal = 0;  // the SIGINT, SIGTERM or SIGHUP that made it; 0 for a closed terminal
    Clock::time_point give_up;
    KeyDecoderUtf8 keys;
    std::string console_text;
};

// The terminal's modes as they were, to be put back at the end.
struct TerminalModes {
    bool saved = false;
    termios modes;
};

TerminalModes terminal;

// Raw input and output, but with Ctrl-C as the way to hang up; Ctrl-\ and
// Ctrl-Z reach the door as keys, since a suspended BBS would leave the door
// waiting.
void make_terminal_raw() {
    if (!isatty(0) || tcgetattr(0, &terminal.modes) != 0) return;
    terminal.saved = true;
    termios raw = terminal.modes;
    cfmakeraw(&raw);
    raw.c_lflag |= ISIG;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSADRAIN, &raw);
}

void restore_terminal() {
    if (terminal.saved) tcsetattr(0, TCSADRAIN, &terminal.modes);
}

// Writes everything, or gives false when the terminal has gone.
bool write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The BBS drops the caller: the door sees its link closed (the terminal
// hung up, the pipe of keys ended) and SIGHUP, as when a modem line drops,
// and is given a while to save and end.
void hang_up(Relay& relay, int signal_number) {
    if (relay.hung_up) return;
    relay.hung_up = true;
    relay.hang_up_signal = signal_number;
    const bool socket = relay.hand_over == HandOver::Socket || relay.hand_over == HandOver::Port;
    if (relay.socket >= 0 && socket) shutdown(relay.socket, SHUT_RDWR);
    if (relay.keys_fd != relay.socket) close_fd(relay.keys_fd);
    relay.keys_fd = -1;
    close_fd(relay.socket);
    close_fd(relay.listener);
    relay.keyboard_open = false;
    if (!relay.door_ended) kill(relay.door, SIGHUP);
    relay.give_up = Clock::now() + std::chrono::milliseconds(kHangUpGraceMs);
}

void reap_door(Relay& relay) {
    if (relay.door_ended) return;
    if (waitpid(relay.door, &relay.door_status, WNOHANG) != relay.door) return;
    relay.door_ended = true;
    if (!relay.hung_up) {
        relay.give_up = Clock::now() + std::chrono::milliseconds(kDrainAfterExitMs);
    }
}

void on_signals(Relay& relay) {
    while (int signal_number = next_bbs_signal()) {
        if (signal_number == SIGCHLD) {
            reap_door(relay);
        } else {
            hang_up(relay, signal_number);
        }
    }
}

void on_keys(Relay& relay, bool convert) {
    uint8_t in[kReadBytes];
    ssize_t n = read(0, in, sizeof in);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // The terminal is gone: the caller has hung up.
        hang_up(relay, 0);
        return;
    }
    uint8_t out[kReadBytes];
    size_t length = static_cast<size_t>(n);
    const uint8_t* to_send = in;
    if (convert) {
        length = utf8_keys_to_cp437(relay.keys, in, length, out);
        to_send = out;
    }
    if (relay.keys_fd >= 0)
        write_all(relay.keys_fd, reinterpret_cast<const char*>(to_send), length);
}

// The door has connected to the loopback port: that connection is the
// caller's link from now on.
void on_door_connecting(Relay& relay) {
    int fd = accept4(relay.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    close_fd(relay.listener);
    relay.socket = relay.keys_fd = fd;
}

void on_door_output(Relay& relay, bool convert) {
    uint8_t in[kReadBytes];
    ssize_t n = read(relay.socket, in, sizeof in);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        // The door has ended, and its end of the link with it (a terminal
        // whose other side is closed gives EIO).
        close_fd(relay.socket);
        return;
    }
    if (!relay.screen_open) return;
    char out[kReadBytes * kMaxUtf8PerCp437];
    if (convert) {
        size_t length = cp437_to_utf8(in, static_cast<size_t>(n), out);
        relay.screen_open = write_all(1, out, length);
    } else {
        relay.screen_open = write_all(1, reinterpret_cast<char*>(in), static_cast<size_t>(n));
    }
}

void on_console(Relay& relay) {
    char buffer[kReadBytes];
    ssize_t n = read(relay.console, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        close_fd(relay.console);
        return;
    }
    size_t room = kConsoleCap - relay.console_text.size();
    relay.console_text.append(buffer,
                              static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
}

bool finished(const Relay& relay) {
    return relay.door_ended && relay.socket < 0 && relay.listener < 0 && relay.console < 0;
}

// Relays until the door has ended and everything it sent is shown.
void relay_until_door_ends(Relay& relay, bool convert) {
    while (!finished(relay)) {
        pollfd fds[5];
        int count = 0;
        int keyboard = -1, socket = -1, console = -1, listener = -1;
        fds[count++] = pollfd{relay.signals, POLLIN, 0};
        if (relay.listener >= 0) {
            listener = count;
            fds[count++] = pollfd{relay.listener, POLLIN, 0};
        }
        if (relay.keyboard_open && relay.socket >= 0) {
            keyboard = count;
            fds[count++] = pollfd{0, POLLIN, 0};
        }
        if (relay.socket >= 0) {
            socket = count;
            fds[count++] = pollfd{relay.socket, POLLIN, 0};
        }
        if (relay.console >= 0) {
            console = count;
            fds[count++] = pollfd{relay.console, POLLIN, 0};
        }
        bool ending = relay.door_ended || relay.hung_up;
        int ready = poll(fds, static_cast<nfds_t>(count), ending ? kPollWhileEndingMs : -1);
        if (ready < 0 && errno != EINTR) {
            // Nothing can be relayed any more: the door must not outlive us.
            if (!relay.door_ended) {
                kill(relay.door, SIGKILL);
                waitpid(relay.door, &relay.door_status, 0);
            }
            break;
        }
        if (ready > 0) {
            if (fds[0].revents != 0) on_signals(relay);
            if (listener >= 0 && fds[listener].revents != 0 && relay.listener >= 0) {
                on_door_connecting(relay);
            }
            if (keyboard >= 0 && fds[keyboard].revents != 0 && relay.socket >= 0) {
                on_keys(relay, convert);
            }
            if (socket >= 0 && fds[socket].revents != 0 && relay.socket >= 0) {
                on_door_output(relay, convert);
            }
            if (console >= 0 && fds[console].revents != 0) on_console(relay);
        }
        reap_door(relay);
        if (ending && Clock::now() >= relay.give_up) {
            if (!relay.door_ended) {
                kill(relay.door, SIGKILL);
                waitpid(relay.door, &relay.door_status, 0);
                relay.door_ended = true;
            }
            if (relay.keys_fd != relay.socket) close_fd(relay.keys_fd);
            close_fd(relay.socket);
            close_fd(relay.listener);
            close_fd(relay.console);
        }
    }
}

// Tells the sysop, after the terminal is back, what the door printed and
// how it ended when that was not its own choice.
void report_end(const Relay& relay) {
    // Colours and cursor as the shell expects them, whatever the door left.
    static const char kReset[] = "\x1b[0m\x1b[?25h";
    write_all(1, kReset, sizeof kReset - 1);
    // After a hang-up or a crash the cursor may stand anywhere on a line.
    bool door_chose = !relay.hung_up && !WIFSIGNALED(relay.door_status);
    if (!door_chose) write_all(1, "\r\n", 2);
    fputs(relay.console_text.c_str(), stdout);
    if (relay.hang_up_signal != 0) {
        printf("taliver-bbs: hung up on the door (%s)\n", strsignal(relay.hang_up_signal));
    } else if (relay.hung_up) {
        printf("taliver-bbs: hung up on the door (the terminal closed)\n");
    } else if (WIFSIGNALED(relay.door_status)) {
        printf("taliver-bbs: the door ended on signal %d (%s)\n", WTERMSIG(relay.door_status),
               strsignal(WTERMSIG(relay.door_status)));
    }
    fflush(stdout);
}

// The BBS's side of the caller's link, and the door's: a socket pair, a
// pseudo-terminal (cooked and echoing, as several BBSes leave it, at the
// size of the sysop's terminal), a pipe each way, or a loopback port.
struct LinkEnds {
    int bbs = -1;       // the door's screen comes here
    int bbs_keys = -1;  // the caller's keys go here
    int door = -1;      // the door's end (the keys' pipe, for pipes)
    int door_screen = -1;
    int listener = -1;
};

bool make_link(DoorCall& call, LinkEnds& ends) {
    switch (call.hand_over) {
        case HandOver::Socket: {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
            ends.bbs = ends.bbs_keys = pair[0];
            ends.door = pair[1];
            return true;
        }
        case HandOver::Stdio: {
            winsize size{};
            winsize* size_given = ioctl(0, TIOCGWINSZ, &size) == 0 ? &size : nullptr;
            if (openpty(&ends.bbs, &ends.door, nullptr, nullptr, size_given) != 0) return false;
            fcntl(ends.bbs, F_SETFD, FD_CLOEXEC);
            fcntl(ends.door, F_SETFD, FD_CLOEXEC);
            ends.bbs_keys = ends.bbs;
            return true;
        }
        case HandOver::Pipes: {
            int keys[2];
            int screen[2];
            if (pipe2(keys, O_CLOEXEC) != 0 || pipe2(screen, O_CLOEXEC) != 0) return false;
            ends.door = keys[0];
            ends.bbs_keys = keys[1];
            ends.bbs = screen[0];
            ends.door_screen = screen[1];
            return true;
        }
        case HandOver::Port: {
            ends.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (ends.listener < 0 ||
                bind(ends.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                listen(ends.listener, 1) != 0 ||
                getsockname(ends.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
                return false;
            }
            call.port = ntohs(address.sin_port);
            return true;
        }
    }
    return false;
}

}  // namespace

int run_local_caller(const DoorCall& given, bool convert_charset) {
    DoorCall call = given;
    Relay relay;
    relay.hand_over = call.hand_over;
    relay.signals = catch_bbs_signals();
    LinkEnds ends;
    int output[2];
    if (relay.signals < 0 || !make_link(call, ends) || pipe2(output, O_CLOEXEC) != 0) {
        fprintf(stderr, "taliver-bbs: can't make the caller's link (errno %d)\n", errno);
        return 2;
    }
    NodeFolder folder;
    if (!folder.create(call)) {
        fprintf(stderr, "taliver-bbs: can't write the node folder's DOOR32.SYS (errno %d)\n",
                errno);
        return 2;
    }
    relay.socket = ends.bbs;
    relay.keys_fd = ends.bbs_keys;
    relay.listener = ends.listener;
    relay.console = output[0];
    for (int fd : {relay.socket, relay.keys_fd}) {
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    make_terminal_raw();
    relay.door = start_door(call, folder, ends.door, ends.door_screen, output[1]);
    // The door holds its ends now; the terminal's master sees EIO, and a
    // pipe its end, only once the door's copies are the last ones.
    for (int fd : {ends.door, ends.door_screen, output[1]}) {
        if (fd >= 0) close(fd);
    }
    if (relay.door < 0) {
        restore_terminal();
        fprintf(stderr, "taliver-bbs: can't start the door (errno %d)\n", errno);
        return 2;
    }
    relay_until_door_ends(relay, convert_charset);
    restore_terminal();
    report_end(relay);
    if (relay.hang_up_signal != 0) {
        // Ending by the signal skips the destructors: the node folder goes first.
        folder = NodeFolder();
        end_by_signal(relay.hang_up_signal);
    }
    return exit_code_of(relay.door_status);
}
