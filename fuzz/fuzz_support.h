// Shared pieces of the fuzz targets: invariant checks that abort, a reader
// for the control bytes at the front of an input, a scratch folder for the
// files the door reads and writes, and socket pairs that stand in for the
// caller's and the game's links, drained by a background thread so that
// nothing the door sends can ever fill them.
//
// Header-only, because the regression tests compile each target's source
// into the ordinary test program as well (see tests/fuzz/).
#pragma once

#include <errno.h>
#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

// Stops the run with a message naming the broken invariant: libFuzzer (and
// the regression test) report the abort together with the input.
inline void fuzz_fail(const char* what, const char* file, int line) {
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    abort();
}

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : fuzz_fail(#condition, __FILE__, __LINE__))

// Takes control values from the front of an input; past its end every value
// is 0, so a short input is still a valid one.
class FuzzBytes {
   public:
    FuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t take() {
        if (used_ >= size_) return 0;
        return data_[used_++];
    }

    // A value in low..high, both included.
    int take_in(int low, int high) {
        const int span = high - low + 1;
        const int raw = (take() << 8) | take();
        return low + raw % span;
    }

    void skip(size_t count) { used_ = count < size_ - used_ ? used_ + count : size_; }

    const uint8_t* rest() const { return data_ + used_; }
    size_t rest_size() const { return size_ - used_; }

   private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

// The door's screen sizes: 40..200 columns, 16..100 rows.
constexpr int kFuzzMinWidth = 40;
constexpr int kFuzzMaxWidth = 200;
constexpr int kFuzzMinHeight = 16;
constexpr int kFuzzMaxHeight = 100;

inline int fuzz_remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

// A folder under /dev/shm (or /tmp) made once per process, in which the
// targets write the files the door reads. Its "taliver.log" is a link to
// /dev/null, so a long run formats every log line without filling the disk.
// It is removed when the process exits.
inline const std::string& fuzz_folder() {
    static const std::string folder = [] {
        char pattern[64];
        snprintf(pattern, sizeof pattern, "%s", "/dev/shm/taliver-fuzz-XXXXXX");
        if (mkdtemp(pattern) == nullptr) {
            snprintf(pattern, sizeof pattern, "%s", "/tmp/taliver-fuzz-XXXXXX");
            if (mkdtemp(pattern) == nullptr) fuzz_fail("mkdtemp", __FILE__, __LINE__);
        }
        std::string path = pattern;
        static std::string made;
        made = path;
        atexit([] { nftw(made.c_str(), fuzz_remove_entry, 8, FTW_DEPTH | FTW_PHYS); });
        if (symlink("/dev/null", (path + "/taliver.log").c_str()) != 0) {
            fuzz_fail("symlink taliver.log", __FILE__, __LINE__);
        }
        return path;
    }();
    return folder;
}

// Writes a whole file (replacing it); aborts when it cannot, since a target
// that silently reads an old file tests nothing.
inline void fuzz_write_file(const std::string& path, const void* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) fuzz_fail("fopen for writing", __FILE__, __LINE__);
    if (size > 0 && fwrite(data, 1, size, file) != size) fuzz_fail("fwrite", __FILE__, __LINE__);
    if (fclose(file) != 0) fuzz_fail("fclose", __FILE__, __LINE__);
}

// The caller's and the game's links: one socket pair each, made once per
// process. The door holds door_caller and door_game; a background thread
// reads and throws away everything that arrives at the far ends, so renders
// and telnet answers never wait. The far end of the caller's pair is also
// where a target types the caller's keys.
struct FuzzLinks {
    int door_caller;
    int caller_peer;
    int door_game;
    int game_peer;
};

inline void fuzz_drain_forever(int caller_peer, int game_peer) {
    static char discard[65536];
    for (;;) {
        pollfd fds[2] = {{caller_peer, POLLIN, 0}, {game_peer, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (recv(p.fd, discard, sizeof discard, MSG_DONTWAIT) == 0) return;
        }
    }
}

inline const FuzzLinks& fuzz_links() {
    static const FuzzLinks links = [] {
        int caller[2];
        int game[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller) != 0 ||
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, game) != 0) {
            fuzz_fail("socketpair", __FILE__, __LINE__);
        }
        std::thread(fuzz_drain_forever, caller[1], game[1]).detach();
        return FuzzLinks{caller[0], caller[1], game[0], game[1]};
    }();
    return links;
}

// Reads and drops whatever waits on the door's end of a link, so that an
// input starts with no bytes left over from the one before.
inline void fuzz_empty_socket(int fd) {
    char discard[4096];
    while (recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
}
