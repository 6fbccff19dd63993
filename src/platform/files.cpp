#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text.h"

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

    int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(temporary, path) != 0) ok = false;
    if (!ok) unlink(temporary);
    return ok;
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
