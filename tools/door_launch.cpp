#include "door_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

#include "platform/files.h"

namespace {

constexpr int kCommTypeTelnet = 2;
constexpr int kCommTypeLocal = 0;
constexpr int kNoDescriptor = -1;
constexpr int kBaudRate = 38400;
constexpr int kSecurityLevel = 100;
constexpr int kEmulationAnsi = 1;
constexpr int kFirstUnusedFd = kDoorSocketFd + 1;
constexpr long kMaxDescriptors = 65536;

// Closes every descriptor above the door's socket. Runs between fork and
// exec, so it only makes system calls.
void close_other_descriptors() {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, kFirstUnusedFd, ~0u, 0) == 0) return;
#endif
    long open_max = sysconf(_SC_OPEN_MAX);
    if (open_max < 0 || open_max > kMaxDescriptors) open_max = kMaxDescriptors;
    for (long fd = kFirstUnusedFd; fd < open_max; ++fd) close(static_cast<int>(fd));
}

// Puts fd at target for the door, without close-on-exec.
void place_descriptor(int fd, int target) {
    if (fd == target) {
        fcntl(target, F_SETFD, 0);
    } else {
        dup2(fd, target);
    }
}

}  // namespace

NodeFolder::~NodeFolder() {
    remove();
}

NodeFolder::NodeFolder(NodeFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

NodeFolder& NodeFolder::operator=(NodeFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void NodeFolder::remove() {
    if (path_.empty()) return;
    unlink((path_ + "/door32.sys").c_str());
    rmdir(path_.c_str());
    path_.clear();
}

bool NodeFolder::create(const DoorCall& call) {
    remove();
    const char* temp = getenv("TMPDIR");
    std::string pattern = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") +
                          "/taliver-node" + std::to_string(call.node) + ".XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return false;
    path_ = pattern;
    const std::string text = door32_text(call);
    const std::string file = path_ + "/door32.sys";
    return replace_file(file.c_str(), text.data(), text.size());
}

std::string door32_text(const DoorCall& call) {
    // Lines 3 to 6, 8 and 10 are what a BBS writes there; the door reads
    // lines 1, 2, 7, 9 and 11.
    const bool by_socket = call.hand_over == HandOver::Socket;
    const bool by_port = call.hand_over == HandOver::Port;
    char text[512];
    snprintf(text, sizeof text,
             "%d\r\n%d\r\n%d\r\ntaliver stand-in BBS\r\n1\r\n%s\r\n%s\r\n%d\r\n%d\r\n%d\r\n%d\r\n",
             by_socket || by_port ? kCommTypeTelnet : kCommTypeLocal,
             by_socket ? kDoorSocketFd : kNoDescriptor, kBaudRate, call.alias.c_str(),
             call.alias.c_str(), kSecurityLevel, call.minutes_left, kEmulationAnsi, call.node);
    return text;
}

std::vector<std::string> door_words(const DoorCall& call, const NodeFolder& folder) {
    std::vector<std::string> words{folder.path()};
    if (call.hand_over == HandOver::Stdio || call.hand_over == HandOver::Pipes) {
        words.push_back("/STDIO");
    } else if (call.hand_over == HandOver::Port) {
        words.push_back("/PORT:" + std::to_string(call.port));
    }
    words.insert(words.end(), call.words.begin(), call.words.end());
    return words;
}

pid_t start_door(const DoorCall& call, const NodeFolder& folder, int caller, int screen_pipe,
                 int output_fd) {
    std::vector<std::string> words{call.door_path};
    for (const std::string& word : door_words(call, folder)) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    const HandOver how = call.hand_over;
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The door: a session of its own (its terminal the caller's, when the
    // caller is on one).
    setsid();
    int null_fd = open("/dev/null", O_RDWR);
    // Everything is moved above the door's socket first, so that placing
    // one cannot overwrite another.
    int caller_copy = caller >= 0 ? fcntl(caller, F_DUPFD, kFirstUnusedFd + 1) : -1;
    int screen_copy = screen_pipe >= 0 ? fcntl(screen_pipe, F_DUPFD, kFirstUnusedFd + 1) : -1;
    int output_copy = output_fd >= 0 ? fcntl(output_fd, F_DUPFD, kFirstUnusedFd + 1) : -1;
    switch (how) {
        case HandOver::Socket:
        case HandOver::Port:
            dup2(null_fd, 0);
            if (output_copy >= 0) {
                dup2(output_copy, 1);
                dup2(output_copy, 2);
            }
            if (how == HandOver::Socket) place_descriptor(caller_copy, kDoorSocketFd);
            break;
        case HandOver::Stdio:
            ioctl(caller_copy, TIOCSCTTY, 0);
            dup2(caller_copy, 0);
            dup2(caller_copy, 1);
            if (output_copy >= 0) dup2(output_copy, 2);
            break;
        case HandOver::Pipes:
            dup2(caller_copy, 0);
            dup2(screen_copy, 1);
            if (output_copy >= 0) dup2(output_copy, 2);
            break;
    }
    if (how != HandOver::Socket) close(kDoorSocketFd);
    close_other_descriptors();
    // Handlers go with exec, but ignored and blocked signals would stay.
    for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) {
        signal(signal_number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    fprintf(stderr, "taliver-bbs: can't start %s (errno %d)\n", argv[0], errno);
    _exit(127);
}

std::string door_beside_me() {
    char folder[512];
    executable_folder(folder, sizeof folder);
    return std::string(folder) + "taliver";
}

int exit_code_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}
