#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text.h"

namespace {

// What tests change in replace_file (see replace_file_test_seam).
struct ReplaceFileSeam {
    void (*pause)(ReplaceStep step);
    bool named_from_start;
};
ReplaceFileSeam seam = {nullptr, false};

void pause_at(ReplaceStep step) {
    if (seam.pause != nullptr) seam.pause(step);
}

// Writes all of length bytes; false when a write fails (a full disk).
bool write_all(int fd, const char* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Puts path's folder into folder (n bytes; "." for a bare name) and gives
// the name after it.
const char* split_path(const char* path, char* folder, size_t n) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        copy_bounded(folder, ".", n);
        return path;
    }
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    copy_bounded(folder, path, length + 1 < n ? length + 1 : n);
    return slash + 1;
}

// Whether the process with this id has ended.
bool process_gone(long pid) {
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes every "<name>.<pid>.tmp" in folder whose process has ended: what a
// save killed between naming its temporary file and the rename leaves, or
// one killed at any point where nameless files cannot be made. A file of a
// process that still runs may be its save in progress and stays.
void remove_stale_temporaries(const char* folder, const char* name) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return;
    const size_t name_length = strlen(name);
    const long own_pid = static_cast<long>(getpid());
    while (const dirent* entry = readdir(dir)) {
        const char* file = entry->d_name;
        if (strncmp(file, name, name_length) != 0 || file[name_length] != '.') continue;
        const char* digits = file + name_length + 1;
        if (*digits < '1' || *digits > '9') continue;
        char* end = nullptr;
        const long pid = strtol(digits, &end, 10);
        if (strcmp(end, ".tmp") != 0 || pid > INT_MAX || pid == own_pid) continue;
        if (process_gone(pid)) unlinkat(dirfd(dir), file, 0);
    }
    closedir(dir);
}

// Links the nameless file open at fd as path. A file of that name can only
// be one left by an earlier process that had this one's id: it goes first.
bool give_name(int fd, const char* path) {
    char self[64];
    format_bounded(self, sizeof self, "/proc/self/fd/%d", fd);
    unlink(path);
    return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

void executable_folder(char* out, size_t n) {
    if (n == 0) return;
    out[0] = '\0';
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == nullptr) return;
    slash[1] = '\0';
    copy_bounded(out, path, n);
}

void make_folder(const char* path) {
    mkdir(path, 0755);
}

bool replace_file(const char* path, const void* data, size_t length) {
    char temporary[kTemporaryPathSize];
    // A cut name must never be used.
    if (strlen(path) + kTempSuffixRoom >= sizeof temporary) return false;
    format_bounded(temporary, sizeof temporary, "%s.%ld.tmp", path, static_cast<long>(getpid()));
    char folder[kTemporaryPathSize];
    const char* name = split_path(path, folder, sizeof folder);
    remove_stale_temporaries(folder, name);

    int fd = seam.named_from_start ? -1 : open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    const bool nameless = fd >= 0;
    if (!nameless) fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* bytes = static_cast<const char*>(data);
    const size_t half = length / 2;
    bool ok = write_all(fd, bytes, half);
    if (ok) {
        pause_at(ReplaceStep::HalfWritten);
        ok = write_all(fd, bytes + half, length - half);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (ok && nameless) ok = give_name(fd, temporary);
    if (close(fd) != 0) ok = false;
    if (ok) {
        pause_at(ReplaceStep::Named);
        ok = rename(temporary, path) == 0;
    }
    if (!ok) unlink(temporary);
    return ok;
}

void replace_file_test_seam(void (*pause)(ReplaceStep step), bool named_from_start) {
    seam.pause = pause;
    seam.named_from_start = named_from_start;
}

bool read_line(FILE* file, char* buffer, size_t size) {
    if (size == 0) return false;
    size_t length = 0;
    int c = EOF;
    bool ended = false;
    while (length + 1 < size) {
        c = getc(file);
        if (c == EOF) break;
        if (c == '\n') {
            ended = true;
            break;
        }
        buffer[length++] = static_cast<char>(c);
    }
    if (!ended && c != EOF && length + 1 >= size) {
        // The buffer is full: a line end right here belongs to this line.
        int next = getc(file);
        if (next == '\n') {
            ended = true;
        } else if (next == '\r') {
            int after = getc(file);
            if (after == '\n') {
                ended = true;
            } else if (after != EOF) {
                ungetc(after, file);
            }
        } else if (next != EOF) {
            ungetc(next, file);
        }
    }
    if (length > 0 && buffer[length - 1] == '\r' && ended) --length;
    buffer[length] = '\0';
    return ended || length > 0;
}
