#include "support/telnet_caller.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

constexpr int kPumpMs = 20;
constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kWill = 251;

}  // namespace

TelnetCaller::TelnetCaller(int port, int columns, int rows) : screen_(columns, rows) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

TelnetCaller::~TelnetCaller() {
    hang_up();
}

void TelnetCaller::send(const std::string& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void TelnetCaller::hang_up() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// Sorts one received byte: telnet commands to commands_, text to text.
void TelnetCaller::take(unsigned char byte, std::string& text) {
    switch (state_) {
        case TelnetState::Data:
            if (byte == kIac) {
                state_ = TelnetState::Iac;
                commands_ += static_cast<char>(byte);
            } else {
                text += static_cast<char>(byte);
            }
            break;
        case TelnetState::Iac:
            if (byte == kIac) {
                commands_.pop_back();
                text += static_cast<char>(byte);
                state_ = TelnetState::Data;
                break;
            }
            commands_ += static_cast<char>(byte);
            state_ = byte == kSb                     ? TelnetState::Subnegotiation
                     : byte >= kWill && byte != kIac ? TelnetState::Option
                                                     : TelnetState::Data;
            break;
        case TelnetState::Option:
            commands_ += static_cast<char>(byte);
            state_ = TelnetState::Data;
            break;
        case TelnetState::Subnegotiation:
            commands_ += static_cast<char>(byte);
            if (byte == kIac) state_ = TelnetState::SubnegotiationIac;
            break;
        case TelnetState::SubnegotiationIac:
            commands_ += static_cast<char>(byte);
            state_ = byte == kSe ? TelnetState::Data : TelnetState::Subnegotiation;
            break;
    }
}

void TelnetCaller::pump(int wait_ms) {
    if (fd_ < 0 || closed_) return;
    pollfd wait_for{fd_, POLLIN, 0};
    if (poll(&wait_for, 1, wait_ms) <= 0) return;
    char buffer[8192];
    ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        closed_ = true;
        return;
    }
    std::string text;
    for (ssize_t i = 0; i < n; ++i) take(static_cast<unsigned char>(buffer[i]), text);
    text_ += text;
    screen_.feed(text);
    std::string replies = screen_.take_replies();
    if (!replies.empty()) send(replies);
}

bool TelnetCaller::wait(const std::function<bool()>& condition, int deadline_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline || fd_ < 0) return false;
        pump(kPumpMs);
    }
}

bool TelnetCaller::wait_for_text(const std::string& text, int deadline_ms) {
    return wait([&] { return screen_.text().find(text) != std::string::npos; }, deadline_ms);
}

bool TelnetCaller::wait_for_commands(const std::string& bytes, int deadline_ms) {
    return wait([&] { return commands_.find(bytes) != std::string::npos; }, deadline_ms);
}

bool TelnetCaller::wait_for_close(int deadline_ms) {
    return wait([&] { return closed_; }, deadline_ms);
}
