// Files and folders: where the executable lives, making folders, and
// replacing a small file whole without ever leaving it half written.
#pragma once

#include <cstddef>

// Path sizes, terminator included. Every path the door opens is a shorter
// path, a "/" and a name, beginning at the executable's folder (or at the
// drop file's path word); each size is the one it grows from plus room for
// what is added, so a path is never cut inside its last name.
constexpr size_t kExeFolderSize = 512;     // the executable's folder: at most 511 characters
constexpr size_t kShortNameRoom = 88;      // a name the door picks: "taliver.log", "saves"
constexpr size_t kDropNameRoom = 16;       // "/DOOR32.SYS" after the drop file's path word
constexpr size_t kEscapedAliasSize = 220;  // the caller's alias through safe_file_name
constexpr size_t kEscapedNameSize = 140;   // a section name or "settings" through safe_file_name
constexpr size_t kExtensionRoom = 4;       // ".his", ".ini"
constexpr size_t kTempSuffixRoom = 32;     // ".<pid>.tmp"

// A file or folder beside the executable; also the drop file's path.
constexpr size_t kFilePathSize = kExeFolderSize + kShortNameRoom;
// The drop file's path word from the command line is cut to this.
constexpr size_t kDropPathWordSize = kFilePathSize - kDropNameRoom;
// The caller's folder: the saves folder, "/" and the escaped alias.
constexpr size_t kCallerFolderSize = kFilePathSize + kEscapedAliasSize;
// A file in the caller's folder: "/", an escaped name and its extension.
constexpr size_t kCallerFilePathSize = kCallerFolderSize + kEscapedNameSize + kExtensionRoom;
// The temporary file that replace_file writes beside a file.
constexpr size_t kTemporaryPathSize = kCallerFilePathSize + kTempSuffixRoom;

// Each path, its "/" in place of the shorter path's terminator, fits the next.
static_assert(kExeFolderSize - 1 + kShortNameRoom <= kFilePathSize, "a name beside the executable");
static_assert(kDropPathWordSize - 1 + kDropNameRoom <= kFilePathSize, "the drop file's name");
static_assert(kFilePathSize - 1 + 1 + kEscapedAliasSize - 1 + 1 <= kCallerFolderSize,
              "the caller's folder in the saves folder");
static_assert(kCallerFolderSize - 1 + 1 + kEscapedNameSize - 1 + kExtensionRoom + 1 <=
                  kCallerFilePathSize,
              "a file in the caller's folder");
static_assert(kCallerFilePathSize - 1 + kTempSuffixRoom < kTemporaryPathSize,
              "a temporary name beside every file the door replaces");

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
//
// The temporary file has no name while it is written (O_TMPFILE), so a
// process killed then leaves nothing behind; it is linked as
// "<path>.<pid>.tmp" only for the rename. Where the file system cannot make
// nameless files, it is written under that name from the start. Either way
// such names left by processes that are gone are removed before each save.
bool replace_file(const char* path, const void* data, size_t length);

// The steps of replace_file at which a test may hold a save, to kill it
// there: half the bytes written, and the temporary file named just before
// the rename.
enum class ReplaceStep { HalfWritten, Named };

// Tests only: every later replace_file calls pause (unless nullptr) at each
// step, and with named_from_start writes as on a file system that cannot
// make nameless files.
void replace_file_test_seam(void (*pause)(ReplaceStep step), bool named_from_start);

#include <cstdio>

// Reads one line into buffer (size bytes: at most size - 1 bytes of text,
// always terminated), taking LF or CR LF as its end. The rest of a longer
// line is read by the next call as a line of its own. Gives false at the end
// of the file when nothing was read.
bool read_line(FILE* file, char* buffer, size_t size);
