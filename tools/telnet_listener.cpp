#include "telnet_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "bbs_signals.h"

namespace {

constexpr int kMaxNodes = 32;
constexpr int kListenBacklog = 16;
constexpr int kHangUpGraceMs = 10000;
constexpr int kPollWhileEndingMs = 100;

// What a BBS says first: it echoes and wants characters one at a time (so
// the caller's client stops waiting for whole lines and echoing them
// itself), both ways in 8-bit binary for CP437. The client's answers, and
// anything it asks in turn, go to the door, which swallows them.
const unsigned char kTelnetGreeting[] = {
    255, 251, 1,  // IAC WILL ECHO
    255, 251, 3,  // IAC WILL SUPPRESS-GO-AHEAD
    255, 253, 3,  // IAC DO SUPPRESS-GO-AHEAD
    255, 251, 0,  // IAC WILL BINARY
    255, 253, 0,  // IAC DO BINARY
};

const char kAllNodesBusy[] = "\r\nAll nodes are busy. Please call again later.\r\n";

// One node: the door running there and the connection it plays on. The
// BBS keeps its own copy of the connection, as a BBS gets its caller back
// when a door ends.
struct Node {
    pid_t door = -1;
    int connection = -1;
    NodeFolder folder;
};

Node nodes[kMaxNodes];

// One line for the sysop watching the listener.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    fflush(stdout);
}

// Listens on 127.0.0.1:port (0: a free port, which port then names); gives
// the socket or -1.
int open_listener(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, kListenBacklog) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

int free_node() {
    for (int i = 0; i < kMaxNodes; ++i) {
        if (nodes[i].door < 0) return i;
    }
    return -1;
}

void send_bytes(int fd, const void* data, size_t length) {
    ssize_t ignored = send(fd, data, length, MSG_NOSIGNAL);
    (void)ignored;
}

// Answers one caller: a node of their own, the greeting, and the door.
void take_caller(int listener, const DoorCall& base) {
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    int connection =
        accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (connection < 0) return;
    char peer_text[64];
    snprintf(peer_text, sizeof peer_text, "%s:%d", inet_ntoa(peer.sin_addr), ntohs(peer.sin_port));
    int index = free_node();
    if (index < 0) {
        send_bytes(connection, kAllNodesBusy, sizeof kAllNodesBusy - 1);
        close(connection);
        say("taliver-bbs: %s turned away, all %d nodes busy\n", peer_text, kMaxNodes);
        return;
    }
    int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    Node& node = nodes[index];
    DoorCall call = base;
    call.node = index + 1;
    if (!node.folder.create(call)) {
        say("taliver-bbs: node %d: %s: can't write DOOR32.SYS (errno %d)\n", call.node, peer_text,
            errno);
        close(connection);
        return;
    }
    send_bytes(connection, kTelnetGreeting, sizeof kTelnetGreeting);
    node.door = start_door(call, node.folder, connection, -1, -1);
    if (node.door < 0) {
        say("taliver-bbs: node %d: %s: can't start the door (errno %d)\n", call.node, peer_text,
            errno);
        node.folder = NodeFolder();
        close(connection);
        return;
    }
    node.connection = connection;
    say("taliver-bbs: node %d: caller from %s, door pid %d\n", call.node, peer_text,
        static_cast<int>(node.door));
}

// Waits for every door that has ended, so none is left a zombie, and gives
// its node back.
void reap_doors() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (int i = 0; i < kMaxNodes; ++i) {
            Node& node = nodes[i];
            if (node.door != pid) continue;
            char text[96];
            snprintf(text, sizeof text,
                     "\r\nBack at the stand-in BBS (the door gave %d). Goodbye.\r\n",
                     exit_code_of(status));
            send_bytes(node.connection, text, strlen(text));
            close(node.connection);
            node.connection = -1;
            node.door = -1;
            node.folder = NodeFolder();
            say("taliver-bbs: node %d: door ended, exit code %d\n", i + 1, exit_code_of(status));
        }
    }
}

int doors_running() {
    int count = 0;
    for (const Node& node : nodes) count += node.door >= 0 ? 1 : 0;
    return count;
}

// Hangs up on every caller and waits for their doors, which save what they
// hold and end.
void hang_up_everyone(int signals) {
    for (Node& node : nodes) {
        if (node.door < 0) continue;
        shutdown(node.connection, SHUT_RDWR);
        kill(node.door, SIGHUP);
    }
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangUpGraceMs);
    while (doors_running() > 0 && std::chrono::steady_clock::now() < give_up) {
        pollfd wait_for{signals, POLLIN, 0};
        poll(&wait_for, 1, kPollWhileEndingMs);
        while (next_bbs_signal() != 0) {
        }
        reap_doors();
    }
    for (Node& node : nodes) {
        if (node.door >= 0) kill(node.door, SIGKILL);
    }
    while (doors_running() > 0) {
        pollfd wait_for{signals, POLLIN, 0};
        poll(&wait_for, 1, kPollWhileEndingMs);
        while (next_bbs_signal() != 0) {
        }
        reap_doors();
    }
}

}  // namespace

int run_telnet_listener(const DoorCall& call, int port) {
    const int asked_port = port;
    int signals = catch_bbs_signals();
    int listener = open_listener(port);
    if (signals < 0 || listener < 0) {
        fprintf(stderr, "taliver-bbs: can't listen on 127.0.0.1:%d (errno %d)\n", asked_port,
                errno);
        return 2;
    }
    say("taliver-bbs: waiting for callers on 127.0.0.1:%d (telnet 127.0.0.1 %d); Ctrl-C stops\n",
        port, port);
    int stop_signal = 0;
    while (stop_signal == 0) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        while (int signal_number = next_bbs_signal()) {
            if (signal_number == SIGCHLD) {
                reap_doors();
            } else {
                stop_signal = signal_number;
            }
        }
        if (stop_signal == 0 && (fds[1].revents & POLLIN) != 0) take_caller(listener, call);
    }
    close(listener);
    say("taliver-bbs: %s: hanging up on %d caller(s)\n",
        stop_signal != 0 ? strsignal(stop_signal) : "poll failed", doors_running());
    hang_up_everyone(signals);
    return 0;
}
