#include "support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/temp_folder.h"

namespace {

constexpr int kPollMs = 20;
constexpr int kLastDescriptor = 1024;

// The fields of /proc/<pid>/stat after the command name: state, then ppid.
bool read_stat(pid_t pid, char& state, pid_t& parent) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 4 > stat.size()) return false;
    state = stat[close_paren + 2];
    parent = static_cast<pid_t>(std::atol(stat.c_str() + close_paren + 4));
    return true;
}

}  // namespace

// Everything the child needs is made before the fork: a test may run other
// threads, and after a fork only system calls are safe until the exec.
pid_t spawn_in_folder(const std::string& folder, const std::vector<std::string>& words,
                      const std::string& log_path, const char* library_path) {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (library_path == nullptr || strncmp(*variable, "LD_LIBRARY_PATH=", 16) != 0) {
            variables.push_back(*variable);
        }
    }
    if (library_path != nullptr) {
        variables.push_back(std::string("LD_LIBRARY_PATH=") + library_path);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(folder.c_str()) != 0) _exit(126);
    int null_fd = open("/dev/null", O_RDONLY);
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    for (int fd = 3; fd < kLastDescriptor; ++fd) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

int wait_child(pid_t pid, int deadline_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool port_accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        char state = 0;
        pid_t its_parent = 0;
        if (pid > 0 && read_stat(pid, state, its_parent) && its_parent == parent) {
            children.push_back(pid);
        }
    }
    closedir(proc);
    return children;
}

bool is_zombie(pid_t pid) {
    char state = 0;
    pid_t parent = 0;
    return read_stat(pid, state, parent) && state == 'Z';
}
