#include "support/door_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "support/run_binary.h"

namespace {

const char kProbeRequest[] = "\x1b[6n";
constexpr int kPumpPollMs = 50;  // how often the pump looks at its stop flag
constexpr int kExitPollMs = 10;  // how often a wait looks for the door's exit

// Closes every descriptor from first up, except keep. Runs in the child
// between fork and exec, so it only makes system calls.
void close_descriptors_except(int first, int keep, long open_max) {
#ifdef SYS_close_range
    if (keep > first && syscall(SYS_close_range, first, keep - 1, 0) == 0 &&
        syscall(SYS_close_range, keep + 1, ~0u, 0) == 0) {
        return;
    }
#endif
    for (long fd = first; fd < open_max; ++fd) {
        if (fd != keep) close(static_cast<int>(fd));
    }
}

void send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the door is gone; what it did not take is lost
        done += static_cast<size_t>(n);
    }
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
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    caller_fd_ = pair[0];
    door_fd_ = pair[1];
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
    for (int fd : {caller_fd_, door_fd_, stdout_fd_}) {
        if (fd >= 0) close(fd);
    }
}

void DoorHarness::write_ini(const std::string& text) {
    write_file(program_folder() + "/taliver.ini", text);
}

void DoorHarness::start(const std::vector<std::string>& args) {
    folder_.write("door32.sys", "2\r\n" + std::to_string(options_.socket_fd) +
                                    "\r\n38400\r\nTest BBS\r\n1\r\nTest Caller\r\n" +
                                    options_.alias + "\r\n100\r\n" +
                                    std::to_string(options_.minutes_left) + "\r\n1\r\n" +
                                    std::to_string(options_.node) + "\r\n");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int door_end = door_fd_;
    const int caller_end = caller_fd_;
    const int output_signal = output_signal_;
    stdout_fd_ = out[0];

    std::vector<std::string> words = options_.wrapper;
    words.push_back(door_path_);
    words.push_back(folder_.path());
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
    int target = options_.socket_fd;

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The caller's end names the door as the owner of its signals, so
        // that signal_on_output reaches the door from its very first send.
        fcntl(caller_end, F_SETOWN, getpid());
        if (output_signal != 0) {
            fcntl(caller_end, F_SETSIG, output_signal);
            fcntl(caller_end, F_SETFL, fcntl(caller_end, F_GETFL) | O_ASYNC);
        }
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out[1], 1);
        if (door_end == target) {
            fcntl(target, F_SETFD, 0);
        } else {
            dup2(door_end, target);
        }
        close_descriptors_except(3, target, open_max);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(door_end);
    door_fd_ = -1;
    close(out[1]);
    pump_thread_ = std::thread([this] { pump(); });
}

// Reads the door's output and standard output as they come, shows the
// output on the screen and answers the probe.
void DoorHarness::pump() {
    char buffer[8192];
    for (;;) {
        pollfd fds[2];
        int count = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            if (!caller_closed_) fds[count++] = pollfd{caller_fd_, POLLIN, 0};
            if (!console_closed_) fds[count++] = pollfd{stdout_fd_, POLLIN, 0};
        }
        if (count == 0) return;
        if (poll(fds, static_cast<nfds_t>(count), kPumpPollMs) <= 0) continue;

        std::string replies;
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            bool from_caller = fds[i].fd == caller_fd_;
            ssize_t n = from_caller ? recv(caller_fd_, buffer, sizeof buffer, MSG_DONTWAIT)
                                    : read(stdout_fd_, buffer, sizeof buffer);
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
        if (!replies.empty()) send_all(caller_fd_, replies);
    }
}

void DoorHarness::send(const std::string& bytes) {
    send_all(caller_fd_, bytes);
}

void DoorHarness::hang_up() {
    shutdown(caller_fd_, SHUT_WR);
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
