// Files and folders: where the executable lives, making folders, and
// replacing a small file whole without ever leaving it half written.
#pragma once

#include <cstddef>

// The folder of the running executable, ending in "/", cut to fit n bytes;
// empty when it cannot be found.
void executable_folder(char* out, size_t n);

// Creates a folder (mode 0755). The result is not examined: a folder that
// exists already, or cannot be made, shows up when its files are used.
void make_folder(const char* path);

// Replaces the file at path with the given bytes: they are written to a
// temporary file in the same folder, flushed to disk and renamed over the
// old file, so a crash, a kill or a full disk leaves the old file intact.
// Gives false (and removes the temporary file) when anything fails.
bool replace_file(const char* path, const void* data, size_t length);

#include <cstdio>

// Reads one line into buffer (size bytes: at most size - 1 bytes of text,
// always terminated), taking LF or CR LF as its end. The rest of a longer
// line is read by the next call as a line of its own. Gives false at the end
// of the file when nothing was read.
bool read_line(FILE* file, char* buffer, size_t size);
