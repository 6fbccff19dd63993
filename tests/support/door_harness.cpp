#include "support/door_harness.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "support/run_binary.h"

namespace {

const char kProbeRequest[] = "\x1b[6n";
constexpr int kPumpPollMs = 50;  // how often the pump looks at its stop flag
constexpr int kExitPollMs = 10;  // how often a wait looks for the door's exit

// Closes every descriptor from first up, except keep and also_keep (-1 for
// none). Runs in the child between fork and exec, so it only makes system
// calls.
void close_descriptors_except(int first, int keep, int also_keep, long open_max) {
    for (long fd = first; fd < open_max; ++fd) {
        if (fd != keep && fd != also_keep) close(static_cast<int>(fd));
    }
}

// Writes everything to the caller's end (non-blocking), waiting while it
// is full; a door that has gone loses what it did not take.
void send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd wait_for{fd, POLLOUT, 0};
            poll(&wait_for, 1, kPumpPollMs);
            continue;
        }
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Closes what fd refers to while the number stays valid (on /dev/null):
// the pump or a writer that still holds the number never touches another
// descriptor that took it over.
void close_in_place(int fd) {
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup3(null_fd, fd, O_CLOEXEC);
    close(null_fd);
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Listens on a free loopback port; gives the socket and the port.
int listen_on_loopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("can't listen on a loopback port");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A TCP connection over loopback, blocking at both ends: the caller's end
// with receive_buffer set before it connects (so the window is small from
// the start), the door's end with send_buffer.
void tcp_loopback_pair(int receive_buffer, int send_buffer, int* caller_end, int* door_end) {
    int port = 0;
    const int listener = listen_on_loopback(port);
    const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (caller < 0 || connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("can't connect over loopback");
    }
    pollfd ready{listener, POLLIN, 0};
    poll(&ready, 1, kDoorDeadlineMs);
    const int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (door < 0) throw std::runtime_error("can't accept over loopback");
    setsockopt(door, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    *caller_end = caller;
    *door_end = door;
}

// The path of a program: a name holding "/" as it is, otherwise the first
// executable file of that name in PATH. Looked up before the fork, so the
// child only makes system calls.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return name;
        start = end + 1;
    }
}

}  // namespace

DoorHarness::DoorHarness(DoorOptions options)
    : options_(std::move(options)), screen_(options_.columns, options_.rows) {
    door_path_ = options_.program_folder.empty() ? install_door_copy(folder_.path())
                                                 : options_.program_folder + "/taliver";
    switch (options_.kind) {
        case CallerKind::Socket: {
            if (options_.small_buffers > 0) {
                tcp_loopback_pair(options_.small_buffers, options_.small_buffers, &caller_fd_,
                                  &door_fd_);
                keys_fd_ = caller_fd_;
                break;
            }
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
                throw std::runtime_error("socketpair failed");
            }
            caller_fd_ = keys_fd_ = pair[0];
            door_fd_ = pair[1];
            break;
        }
        case CallerKind::Terminal: {
            winsize size{};
            size.ws_col = static_cast<unsigned short>(options_.columns);
            size.ws_row = static_cast<unsigned short>(options_.rows);
            // Left as a new terminal comes: cooked, echoing.
            if (openpty(&caller_fd_, &door_fd_, nullptr, nullptr, &size) != 0) {
                throw std::runtime_error("openpty failed");
            }
            fcntl(caller_fd_, F_SETFD, FD_CLOEXEC);
            fcntl(door_fd_, F_SETFD, FD_CLOEXEC);
            keys_fd_ = caller_fd_;
            tcgetattr(caller_fd_, &modes_at_start_);
            break;
        }
        case CallerKind::Pipes: {
            int keys[2];
            int screen[2];
            if (pipe2(keys, O_CLOEXEC) != 0 || pipe2(screen, O_CLOEXEC) != 0) {
                throw std::runtime_error("pipe failed");
            }
            door_fd_ = keys[0];
            keys_fd_ = keys[1];
            caller_fd_ = screen[0];
            door_out_fd_ = screen[1];
            if (options_.small_buffers > 0) fcntl(screen[1], F_SETPIPE_SZ, options_.small_buffers);
            break;
        }
        case CallerKind::Port:
            listen_fd_ = listen_on_loopback(port_);
            break;
    }
    if (caller_fd_ >= 0) set_nonblocking(caller_fd_);
    if (keys_fd_ >= 0) set_nonblocking(keys_fd_);
}

const char* caller_kind_name(CallerKind kind) {
    switch (kind) {
        case CallerKind::Socket:
            return "socket";
        case CallerKind::Terminal:
            return "terminal";
        case CallerKind::Pipes:
            return "pipes";
        case CallerKind::Port:
            return "port";
    }
    return "?";
}

DoorHarness::~DoorHarness() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (pump_thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        pump_thread_.join();
    }
    if (keys_fd_ == caller_fd_) keys_fd_ = -1;
    for (int fd : {caller_fd_, keys_fd_, door_fd_, door_out_fd_, listen_fd_, stdout_fd_}) {
        if (fd >= 0) close(fd);
    }
}

void DoorHarness::write_ini(const std::string& text) {
    write_file(program_folder() + "/taliver.ini", text);
}

void DoorHarness::start(const std::vector<std::string>& args) {
    const bool socket = options_.kind == CallerKind::Socket;
    const std::string comm_type = !options_.comm_type_line.empty() ? options_.comm_type_line
                                  : socket                         ? "2"
                                                                   : "0";
    const std::string handle = !options_.handle_line.empty() ? options_.handle_line
                               : socket                      ? std::to_string(options_.socket_fd)
                                                             : "-1";
    folder_.write("door32.sys",
                  comm_type + "\r\n" + handle + "\r\n38400\r\nTest BBS\r\n1\r\nTest Caller\r\n" +
                      options_.alias + "\r\n100\r\n" + std::to_string(options_.minutes_left) +
                      "\r\n1\r\n" + std::to_string(options_.node) + "\r\n");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const CallerKind kind = options_.kind;
    const int door_end = door_fd_;
    const int door_out = door_out_fd_;
    const int caller_end = caller_fd_;
    const int output_signal = output_signal_;
    const int inherit_fd = options_.inherit_fd;
    const int inherit_at = options_.inherit_at;
    stdout_fd_ = out[0];

    std::vector<std::string> words = options_.wrapper;
    words.push_back(door_path_);
    words.push_back(folder_.path());
    if (options_.link_switch && (kind == CallerKind::Terminal || kind == CallerKind::Pipes)) {
        words.push_back("/STDIO");
    }
    if (options_.link_switch && kind == CallerKind::Port) {
        words.push_back("/PORT:" + std::to_string(port_));
    }
    words.insert(words.end(), args.begin(), args.end());
    const std::string program = find_program(words[0]);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::vector<std::string> settings = options_.environment;
    std::vector<char*> envp;
    for (std::string& setting : settings) envp.push_back(&setting[0]);
    for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
    envp.push_back(nullptr);
    long open_max = sysconf(_SC_OPEN_MAX);
    if (open_max < 0 || open_max > 65536) open_max = 65536;
    const int target = socket ? options_.socket_fd : -1;

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The caller's end names the door as the owner of its signals, so
        // that signal_on_output reaches the door from its very first write.
        if (caller_end >= 0) {
            fcntl(caller_end, F_SETOWN, getpid());
            if (output_signal != 0) {
                fcntl(caller_end, F_SETSIG, output_signal);
                fcntl(caller_end, F_SETFL, fcntl(caller_end, F_GETFL) | O_ASYNC);
            }
        }
        // Everything is moved above the descriptors it will take first, so
        // placing one cannot overwrite another.
        const int high = 200;
        int null_fd = fcntl(open("/dev/null", O_RDWR), F_DUPFD, high);
        int out_copy = fcntl(out[1], F_DUPFD, high);
        int door_copy = door_end >= 0 ? fcntl(door_end, F_DUPFD, high) : -1;
        int door_out_copy = door_out >= 0 ? fcntl(door_out, F_DUPFD, high) : -1;
        int inherit_copy = inherit_fd >= 0 ? fcntl(inherit_fd, F_DUPFD, high) : -1;
        switch (kind) {
            case CallerKind::Socket:
            case CallerKind::Port:
                dup2(null_fd, 0);
                dup2(out_copy, 1);
                if (door_copy >= 0) dup2(door_copy, target);
                break;
            case CallerKind::Terminal:
                // A session of its own, the terminal its controlling one.
                setsid();
                ioctl(door_copy, TIOCSCTTY, 0);
                dup2(door_copy, 0);
                dup2(door_copy, 1);
                dup2(out_copy, 2);
                break;
            case CallerKind::Pipes:
                dup2(door_copy, 0);
                dup2(door_out_copy, 1);
                dup2(out_copy, 2);
                break;
        }
        if (inherit_copy >= 0) dup2(inherit_copy, inherit_at);
        close_descriptors_except(3, target, inherit_at, open_max);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (door_fd_ >= 0) close(door_fd_);
    door_fd_ = -1;
    if (door_out_fd_ >= 0) close(door_out_fd_);
    door_out_fd_ = -1;
    close(out[1]);
    pump_thread_ = std::thread([this] { pump(); });
}

// The door has connected to the harness's port: that connection is the
// caller's from now on, with whatever was typed or done meanwhile.
void DoorHarness::take_port_caller() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    close(listen_fd_);
    listen_fd_ = -1;
    fcntl(fd, F_SETOWN, pid_);
    if (output_signal_ != 0) {
        fcntl(fd, F_SETSIG, output_signal_);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC);
    }
    caller_fd_ = keys_fd_ = fd;
    if (!pending_keys_.empty()) send_all(fd, pending_keys_);
    pending_keys_.clear();
    if (pending_hang_up_) shutdown(fd, SHUT_WR);
}

// Reads the door's output and standard output as they come, shows the
// output on the screen and answers the probe.
void DoorHarness::pump() {
    char buffer[8192];
    // A slow caller's side reads a tenth of its rate, then rests until then.
    auto rested_until = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[2];
        int count = 0;
        bool held = false;  // the caller's side is still to be read once the door exits
        size_t most = sizeof buffer;
        const bool resting = std::chrono::steady_clock::now() < rested_until;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            if (listen_fd_ >= 0) {
                fds[count++] = pollfd{listen_fd_, POLLIN, 0};
            } else if (!caller_closed_ && !reading_stopped_ && !resting) {
                fds[count++] = pollfd{caller_fd_, POLLIN, 0};
            }
            if (!console_closed_) fds[count++] = pollfd{stdout_fd_, POLLIN, 0};
            held = (reading_stopped_ || resting) && !caller_closed_;
            if (read_rate_ > 0 && !reading_stopped_) {
                most = std::min(most, static_cast<size_t>(std::max(1, read_rate_ / 10)));
            }
        }
        if (count == 0 && !held) return;
        const int wait_ms = resting ? kPumpPollMs / 5 : kPumpPollMs;
        if (poll(fds, static_cast<nfds_t>(count), wait_ms) <= 0) continue;

        std::string replies;
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == listen_fd_) {
                std::lock_guard<std::mutex> lock(mutex_);
                take_port_caller();
                continue;
            }
            bool from_caller = fds[i].fd == caller_fd_;
            ssize_t n = read(fds[i].fd, buffer, from_caller ? most : sizeof buffer);
            if (from_caller && most < sizeof buffer) {
                rested_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (n <= 0) {
                (from_caller ? caller_closed_ : console_closed_) = true;
            } else if (!from_caller) {
                console_.append(buffer, static_cast<size_t>(n));
            } else {
                std::string bytes(buffer, static_cast<size_t>(n));
                output_ += bytes;
                screen_.feed(bytes);
                std::string answer = screen_.take_replies();
                if (options_.answer_probe && options_.probe_reply.empty()) replies += answer;
                if (options_.answer_probe && !options_.probe_reply.empty()) {
                    size_t at;
                    while ((at = output_.find(kProbeRequest, probe_search_from_)) !=
                           std::string::npos) {
                        replies += options_.probe_reply;
                        probe_search_from_ = at + 1;
                    }
                }
            }
            changed_.notify_all();
        }
        if (!replies.empty()) write_keys(replies);
    }
}

void DoorHarness::write_keys(const std::string& bytes) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listen_fd_ >= 0) {
            pending_keys_ += bytes;
            return;
        }
        fd = keys_fd_;
    }
    send_all(fd, bytes);
}

void DoorHarness::send(const std::string& bytes) {
    write_keys(bytes);
}

void DoorHarness::hang_up() {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (options_.kind) {
        case CallerKind::Socket:
            shutdown(caller_fd_, SHUT_WR);
            break;
        case CallerKind::Port:
            if (listen_fd_ >= 0) {
                pending_hang_up_ = true;
            } else {
                shutdown(caller_fd_, SHUT_WR);
            }
            break;
        case CallerKind::Pipes:
            close_in_place(keys_fd_);
            break;
        case CallerKind::Terminal:
            // Closing the master hangs the terminal up, as a dropped line
            // does: the door gets EIO and SIGHUP. Nothing more can be read.
            close_in_place(caller_fd_);
            caller_closed_ = true;
            break;
    }
}

void DoorHarness::stop_reading() {
    std::lock_guard<std::mutex> lock(mutex_);
    reading_stopped_ = true;
}

void DoorHarness::read_slowly(int bytes_per_second) {
    std::lock_guard<std::mutex> lock(mutex_);
    read_rate_ = bytes_per_second;
}

void DoorHarness::send_signal(int signal_number) {
    kill(pid_, signal_number);
}

void DoorHarness::signal_on_output(int signal_number) {
    output_signal_ = signal_number;
    if (pid_ <= 0) return;  // start() sets it up in the door
    int flags = fcntl(caller_fd_, F_GETFL);
    if (signal_number == 0) {
        fcntl(caller_fd_, F_SETFL, flags & ~O_ASYNC);
        return;
    }
    fcntl(caller_fd_, F_SETSIG, signal_number);
    fcntl(caller_fd_, F_SETFL, flags | O_ASYNC);
}

bool DoorHarness::wait_for_stop(int deadline_ms) {
    if (pid_ <= 0) return false;
    bool stopped = false;
    wait(
        [&] {
            if (exited_) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG | WUNTRACED) != pid_) return false;
            if (WIFSTOPPED(status)) {
                stopped = true;
            } else {
                exited_ = true;
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            return true;
        },
        deadline_ms);
    return stopped;
}

void DoorHarness::resume() {
    kill(pid_, SIGCONT);
}

bool DoorHarness::wait(const std::function<bool()>& condition, int deadline_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(kExitPollMs));
    }
}

bool DoorHarness::wait_for_text(const std::string& text, int deadline_ms) {
    return wait([&] { return screen_.text().find(text) != std::string::npos; }, deadline_ms);
}

bool DoorHarness::wait_for_output(const std::string& bytes, int deadline_ms) {
    return wait([&] { return output_.find(bytes) != std::string::npos; }, deadline_ms);
}

bool DoorHarness::wait_for_more_output(size_t count, int deadline_ms) {
    size_t target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        target = output_.size() + count;
    }
    return wait([&] { return output_.size() >= target; }, deadline_ms);
}

bool DoorHarness::wait_for_drawn(const std::string& text, int deadline_ms) {
    const std::string update_end = "\x1b[0m\x1b[" + std::to_string(options_.rows) + ";";
    return wait(
        [&] {
            size_t at = output_.find(text);
            if (at != std::string::npos) at = output_.find(update_end, at + text.size());
            return at != std::string::npos &&
                   output_.find('H', at + update_end.size()) != std::string::npos;
        },
        deadline_ms);
}

bool DoorHarness::wait_for_screen(const std::function<bool(const CallerScreen&)>& condition,
                                  int deadline_ms) {
    return wait([&] { return condition(screen_); }, deadline_ms);
}

bool DoorHarness::wait_for_exit(int deadline_ms) {
    if (pid_ <= 0) return false;
    return wait(
        [&] {
            if (!exited_) {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
                exited_ = true;
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            reading_stopped_ = false;  // what the door left in the link is read now
            read_rate_ = 0;
            return caller_closed_ && console_closed_;
        },
        deadline_ms);
}

std::string DoorHarness::screen_text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.text();
}

std::string DoorHarness::row_text(int row) {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.row_text(row);
}

ScreenCell DoorHarness::cell(int row, int col) {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.cell(row, col);
}

std::string DoorHarness::output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

termios DoorHarness::terminal_modes() {
    termios now{};
    tcgetattr(caller_fd_, &now);  // the master tells the terminal's modes
    return now;
}

std::string DoorHarness::console() {
    std::lock_guard<std::mutex> lock(mutex_);
    return console_;
}

bool DoorHarness::has_mapped(const std::string& name) const {
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}
