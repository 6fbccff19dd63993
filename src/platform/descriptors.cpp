#include "platform/descriptors.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DescriptorState {
    int last_error = 0;
};
DescriptorState descriptor_state;

int access_mode(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : (flags & O_ACCMODE);
}

}  // namespace

DescriptorKind descriptor_kind(int fd) {
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) return DescriptorKind::Closed;
    if (S_ISSOCK(info.st_mode)) {
        int type = 0;
        int listening = 0;
        socklen_t length = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
            return DescriptorKind::OtherSocket;
        }
        length = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) {
            return DescriptorKind::OtherSocket;
        }
        return DescriptorKind::StreamSocket;
    }
    if (S_ISFIFO(info.st_mode)) return DescriptorKind::Pipe;
    if (isatty(fd)) return DescriptorKind::Terminal;
    return DescriptorKind::Other;
}

bool descriptor_readable(int fd) {
    int mode = access_mode(fd);
    return mode == O_RDONLY || mode == O_RDWR;
}

bool descriptor_writable(int fd) {
    int mode = access_mode(fd);
    return mode == O_WRONLY || mode == O_RDWR;
}

int descriptor_reopen_nonblocking(int fd, bool for_writing) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int flags = (for_writing ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int copy = open(path, flags);
    if (copy < 0) descriptor_state.last_error = errno;
    return copy;
}

long descriptor_read(int fd, void* data, size_t length) {
    ssize_t n = read(fd, data, length);
    if (n < 0) descriptor_state.last_error = errno;
    return static_cast<long>(n);
}

long descriptor_write(int fd, const void* data, size_t length) {
    ssize_t n = write(fd, data, length);
    if (n < 0) descriptor_state.last_error = errno;
    return static_cast<long>(n);
}

int descriptor_last_error() {
    return descriptor_state.last_error;
}

bool terminal_make_raw(int fd, termios* saved) {
    if (tcgetattr(fd, saved) != 0) return false;
    termios raw = *saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminal_restore(fd, raw);
    return true;
}

void terminal_restore(int fd, const termios& saved) {
    // A process outside the terminal's foreground group is stopped by
    // SIGTTOU when it changes the modes, unless the signal is blocked.
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    while (tcsetattr(fd, TCSANOW, &saved) != 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool terminal_window_size(int fd, int* columns, int* rows) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) return false;
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

int connect_loopback(int port, int limit_ms) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        descriptor_state.last_error = errno;
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            pollfd pfd{fd, POLLOUT, 0};
            int ready = poll(&pfd, 1, limit_ms);
            socklen_t length = sizeof error;
            if (ready <= 0) {
                error = ready == 0 ? ETIMEDOUT : errno;
            } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
        }
    }
    if (error != 0) {
        close(fd);
        descriptor_state.last_error = error;
        return -1;
    }
    return fd;
}
