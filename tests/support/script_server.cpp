#include "support/script_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFloodRecheckMs = 1;  // how often a flood asks whether the door is ready

// Bytes as a test failure shows them: printable ASCII as is, the rest as \xNN.
std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

const std::string kMccpStart("\xff\xfa\x56\xff\xf0", 5);

Deflater::Deflater() {
    stream_ = z_stream{};
    if (deflateInit(&stream_, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("deflateInit failed");
}

Deflater::~Deflater() {
    deflateEnd(&stream_);
}

std::string Deflater::compress(const std::string& text) {
    return deflate_piece(text, Z_SYNC_FLUSH);
}

std::string Deflater::finish(const std::string& text) {
    return deflate_piece(text, Z_FINISH);
}

std::string Deflater::deflate_piece(const std::string& text, int flush) {
    std::string out;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    unsigned char buffer[16384];
    do {
        stream_.next_out = buffer;
        stream_.avail_out = sizeof buffer;
        deflate(&stream_, flush);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream_.avail_out);
    } while (stream_.avail_out == 0);
    return out;
}

ScriptServer::ScriptServer(int receive_buffer, Loopback where) : receive_buffer_(receive_buffer) {
    const bool v6 = where == Loopback::V6;
    listen_fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    // Set on the listening socket, so the accepted one starts with it.
    if (receive_buffer_ > 0) {
        setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_);
    }
    sockaddr_in address = loopback(0);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    sockaddr* bound =
        v6 ? reinterpret_cast<sockaddr*>(&address6) : reinterpret_cast<sockaddr*>(&address);
    socklen_t length = v6 ? sizeof address6 : sizeof address;
    if (bind(listen_fd_, bound, length) != 0 || listen(listen_fd_, 16) != 0) {
        throw std::runtime_error("bind or listen failed");
    }
    getsockname(listen_fd_, bound, &length);
    port_ = ntohs(v6 ? address6.sin6_port : address.sin_port);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
}

ScriptServer::~ScriptServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (write(wake_[1], "s", 1) < 0) {
        // The pipe is never full enough to refuse a byte; nothing to do.
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {connection_, listen_fd_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

ScriptServer& ScriptServer::add(StepKind kind, const std::string& bytes, int deadline_ms) {
    steps_.push_back(Step{kind, bytes, deadline_ms, nullptr, nullptr});
    return *this;
}

ScriptServer& ScriptServer::send(const std::string& bytes, int deadline_ms) {
    return add(StepKind::Send, bytes, deadline_ms);
}

ScriptServer& ScriptServer::compress_start(const std::string& text) {
    deflater_.reset(new Deflater);
    return add(StepKind::Send, kMccpStart + deflater_->compress(text));
}

ScriptServer& ScriptServer::send_compressed(const std::string& text) {
    if (!deflater_) throw std::logic_error("send_compressed without compress_start");
    return add(StepKind::Send, deflater_->compress(text));
}

ScriptServer& ScriptServer::compress_end(const std::string& text, const std::string& plain_after) {
    if (!deflater_) throw std::logic_error("compress_end without compress_start");
    std::string bytes = deflater_->finish(text) + plain_after;
    deflater_.reset();
    return add(StepKind::Send, bytes);
}

ScriptServer& ScriptServer::send_corrupt(const std::string& plain_after) {
    if (!deflater_) throw std::logic_error("send_corrupt without compress_start");
    // After a sync flush the stream stands at a byte boundary, where the next
    // byte starts a block header: 0xFE says "not last, type 3", and type 3
    // does not exist.
    std::string bytes = deflater_->compress("") + "\xfe" + plain_after;
    deflater_.reset();
    return add(StepKind::Send, bytes);
}

ScriptServer& ScriptServer::expect(const std::string& bytes, int deadline_ms) {
    return add(StepKind::Expect, bytes, deadline_ms);
}

ScriptServer& ScriptServer::wait_closed(int deadline_ms) {
    return add(StepKind::WaitClosed, "", deadline_ms);
}

ScriptServer& ScriptServer::wait_go() {
    return add(StepKind::WaitGo);
}

ScriptServer& ScriptServer::flood(std::function<std::string(int)> block,
                                  std::function<bool()> ready, int deadline_ms) {
    add(StepKind::Flood, "", deadline_ms);
    steps_.back().block = std::move(block);
    steps_.back().ready = std::move(ready);
    return *this;
}

ScriptServer& ScriptServer::close() {
    return add(StepKind::Close);
}

ScriptServer& ScriptServer::reset() {
    return add(StepKind::Reset);
}

ScriptServer& ScriptServer::stop_reading() {
    return add(StepKind::StopReading);
}

ScriptServer& ScriptServer::accept_next() {
    return add(StepKind::AcceptNext);
}

void ScriptServer::start() {
    thread_ = std::thread([this] { run(); });
}

void ScriptServer::go() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        go_ = true;
    }
    if (write(wake_[1], "g", 1) < 0) {
        // As in the destructor.
    }
}

int ScriptServer::connect_client() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = loopback(port_);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

bool ScriptServer::wait_received(const std::string& bytes, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return received_.find(bytes) != std::string::npos; });
}

bool ScriptServer::wait_door_closed(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return door_closed_; });
}

bool ScriptServer::wait_finished(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return finished_; });
}

std::string ScriptServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::string ScriptServer::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void ScriptServer::run() {
    if (accept_connection()) {
        for (const Step& step : steps_) {
            if (!run_step(step)) break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
    // Go on recording until the door hangs up or the server stops.
    pump(-1, [&] { return connection_ < 0 || door_closed_; });
}

bool ScriptServer::run_step(const Step& step) {
    switch (step.kind) {
        case StepKind::Send:
            if (!send_all(step.bytes, step.deadline_ms)) {
                fail("could not send " + printable(step.bytes.substr(0, 200)));
                return false;
            }
            return true;
        case StepKind::Expect: {
            size_t found = std::string::npos;
            pump(step.deadline_ms, [&] {
                found = received_.find(step.bytes, expect_from_);
                return found != std::string::npos;
            });
            if (found == std::string::npos) {
                fail("expected " + printable(step.bytes) + "; the door sent " +
                     printable(received().substr(expect_from_)));
                return false;
            }
            expect_from_ = found + step.bytes.size();
            return true;
        }
        case StepKind::WaitClosed:
            if (!pump(step.deadline_ms, [&] { return door_closed_; })) {
                fail("the door did not close the connection");
                return false;
            }
            return true;
        case StepKind::WaitGo:
            return pump(-1, [&] { return go_; });
        case StepKind::Flood:
            return run_flood(step);
        case StepKind::Close:
            drop_connection(false);
            return true;
        case StepKind::Reset:
            drop_connection(true);
            return true;
        case StepKind::StopReading:
            reading_ = false;
            return true;
        case StepKind::AcceptNext:
            drop_connection(false);
            return accept_connection();
    }
    return false;
}

bool ScriptServer::run_flood(const Step& step) {
    for (int n = 0;; ++n) {
        // A send that fails because the door has gone shows as its close
        // once what it sent last is read.
        if (!send_all(step.block(n), step.deadline_ms) && connection_ >= 0) read_available();
        const bool answered = pump(
            step.deadline_ms, [&] { return door_closed_ || step.ready(); }, kFloodRecheckMs);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (door_closed_) return true;
        }
        if (!answered) break;
    }
    fail("the door neither took the flood nor closed the connection");
    drop_connection(false);
    return false;
}

bool ScriptServer::accept_connection() {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    while (!stopping()) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        char drained[16];
        while (read(wake_[0], drained, sizeof drained) > 0) {
        }
        if (fds[1].revents == 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connection_ = fd;
            door_closed_ = false;
        }
        return true;
    }
    return false;
}

void ScriptServer::drop_connection(bool with_reset) {
    if (connection_ < 0) return;
    if (with_reset) {
        linger hard{1, 0};
        setsockopt(connection_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(connection_);
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = -1;
}

bool ScriptServer::send_all(const std::string& bytes, int deadline_ms) {
    size_t done = 0;
    auto end = Clock::now() + std::chrono::milliseconds(deadline_ms);
    while (done < bytes.size()) {
        if (connection_ < 0 || stopping()) return false;
        ssize_t n = ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        // Keep reading while the door's buffers fill, so neither side stalls.
        short read_events = reading_ && !door_closed_ ? POLLIN : 0;
        pollfd fds[2] = {{wake_[0], POLLIN, 0},
                         {connection_, static_cast<short>(POLLOUT | read_events), 0}};
        if (poll(fds, 2, static_cast<int>(left)) > 0 && (fds[1].revents & POLLIN)) read_available();
    }
    return true;
}

template <typename Done>
bool ScriptServer::pump(int deadline_ms, Done done, int recheck_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(deadline_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (done()) return true;
            if (stop_) return false;
        }
        int timeout = -1;
        bool last_look = false;  // at the deadline: what has come by then still counts
        if (deadline_ms >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            last_look = left <= 0;
            timeout = last_look ? 0 : static_cast<int>(left);
        }
        if (recheck_ms >= 0 && (timeout < 0 || timeout > recheck_ms)) timeout = recheck_ms;
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {connection_, 0, 0}};
        nfds_t count = 1;
        if (connection_ >= 0 && !door_closed_) {
            // Without reading, a hang-up still shows as POLLRDHUP.
            fds[1].events = static_cast<short>(reading_ ? POLLIN | POLLRDHUP : POLLRDHUP);
            count = 2;
        }
        if (poll(fds, count, timeout) > 0) {
            char drained[16];
            while (read(wake_[0], drained, sizeof drained) > 0) {
            }
            if (count == 2 && fds[1].revents != 0) {
                if (reading_) {
                    read_available();
                } else {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        door_closed_ = true;
                    }
                    changed_.notify_all();
                }
            }
        }
        if (last_look) {
            std::lock_guard<std::mutex> lock(mutex_);
            return done();
        }
    }
}

void ScriptServer::read_available() {
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (n > 0) {
                received_.append(buffer, static_cast<size_t>(n));
            } else {
                door_closed_ = true;
            }
        }
        changed_.notify_all();
        if (n <= 0) return;
    }
}

void ScriptServer::fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.empty()) failure_ = why;
}

bool ScriptServer::stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

std::string combat_block(int block) {
    std::string text;
    for (int i = 0; i < 30; ++i) {
        text += "Block " + std::to_string(block) + ", line " + std::to_string(i) +
                ": the orc swings at you.\r\n";
    }
    return text;
}
