#include "support/test_ports.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// A loopback socket bound to a port of the kernel's choice; gives the port.
int bind_loopback(int fd, Loopback where = Loopback::V4) {
    if (where == Loopback::V6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin6_port);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int family_of(Loopback where) {
    return where == Loopback::V6 ? AF_INET6 : AF_INET;
}

}  // namespace

bool ipv6_loopback_works() {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

RefusedPort::RefusedPort(Loopback where) {
    fd_ = socket(family_of(where), SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = bind_loopback(fd_, where);
}

RefusedPort::~RefusedPort() {
    close(fd_);
}

SilentPort::SilentPort(Loopback where) {
    fd_ = socket(family_of(where), SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = bind_loopback(fd_, where);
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
