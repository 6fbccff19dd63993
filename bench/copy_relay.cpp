// The yardstick for the whole door's speed: a plain copy relay, started the
// way the benchmark starts the door (the caller's socket inherited at a
// descriptor), that connects to the game and copies every byte the game
// sends to the caller unchanged, and the caller's bytes to the game, in
// reads of 8192 bytes (the door's own read size, and socat's) through one
// poll on both sockets. It ends when the game closes.
//
//     taliver_copy_relay <caller descriptor> <game address> <game port>
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kReadSize = 8192;

// Writes all of a buffer to a blocking descriptor; false when the link fails.
bool write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Copies what one side has sent to the other; false when either side is done.
bool copy_once(int from, int to) {
    static char buffer[kReadSize];
    const ssize_t n = recv(from, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    return write_all(to, buffer, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: taliver_copy_relay <caller descriptor> <address> <port>\n");
        return 2;
    }
    const int caller = atoi(argv[1]);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(atoi(argv[3])));
    if (inet_pton(AF_INET, argv[2], &address.sin_addr) != 1) return 2;
    const int game = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (game < 0 || connect(game, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        perror("taliver_copy_relay: connect");
        return 1;
    }
    for (;;) {
        pollfd fds[2] = {{game, POLLIN, 0}, {caller, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents != 0 && !copy_once(game, caller)) break;
        if (fds[1].revents != 0 && !copy_once(caller, game)) break;
    }
    close(game);
    return 0;
}
