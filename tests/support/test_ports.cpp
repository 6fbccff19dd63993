#include "support/test_ports.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// A loopback socket bound to a port of the kernel's choice; gives the port.
int bind_loopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

RefusedPort::RefusedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = bind_loopback(fd_);
}

RefusedPort::~RefusedPort() {
    close(fd_);
}

SilentPort::SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = bind_loopback(fd_);
    // A classic BPF program of one instruction: keep 0 bytes of every packet.
    sock_filter drop_everything[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    sock_fprog program{1, drop_everything};
    if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
        throw std::runtime_error("SO_ATTACH_FILTER failed");
    }
    listen(fd_, 16);
}

SilentPort::~SilentPort() {
    close(fd_);
}

HeldPort::HeldPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    port_ = bind_loopback(fd_);
}

HeldPort::~HeldPort() {
    close(fd_);
}
