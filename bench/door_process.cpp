#include "door_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) bench_fail(("cannot write " + path).c_str());
}

void bench_fail(const char* what) {
    fprintf(stderr, "taliver bench: %s: %s\n", what, strerror(errno));
    exit(2);
}

int listen_loopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) bench_fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) bench_fail("bind");
    if (listen(fd, 1) != 0) bench_fail("listen");
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
}

std::string install_door(const std::string& binary, int port, bool tls) {
    char folder[] = "/tmp/taliver-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) bench_fail("mkdtemp");
    const std::string dir = folder;
    std::ifstream in(binary, std::ios::binary);
    if (!in) bench_fail(("cannot read " + binary).c_str());
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write_file(dir + "/taliver", image);
    chmod((dir + "/taliver").c_str(), 0755);
    write_file(dir + "/taliver.ini", "[bench]\nName=Benchmark MUD\nHost=127.0.0.1\nPort=" +
                                         std::to_string(port) + (tls ? "\nTLS=yes\n" : "\n"));
    write_file(dir + "/door32.sys", "2\r\n" + std::to_string(kBenchCallerFd) +
                                        "\r\n38400\r\nBench BBS\r\n1\r\nBench Caller\r\nBencher\r\n"
                                        "100\r\n60\r\n1\r\n1\r\n");
    return dir;
}

void remove_folder(const std::string& dir) {
    const std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

pid_t start_with_caller(const std::vector<std::string>& words, int caller_socket) {
    // Everything the child needs is made before the fork.
    std::vector<char*> argv;
    std::vector<std::string> copies = words;
    for (std::string& word : copies) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) bench_fail("fork");
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        // Without close-on-exec: the BBS hands the caller's socket over.
        if (caller_socket == kBenchCallerFd) {
            fcntl(kBenchCallerFd, F_SETFD, 0);
        } else {
            dup2(caller_socket, kBenchCallerFd);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

pid_t start_door(const std::string& dir, int caller_socket) {
    return start_with_caller({dir + "/taliver", dir, "bench"}, caller_socket);
}
