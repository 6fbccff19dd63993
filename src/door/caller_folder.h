// The caller's own folder under "saves" beside the executable: the last
// server chosen and one command history per server. Folder and file names
// come from texts the door does not control (the alias, section names), so
// they all pass through safe_file_name.
#pragma once

#include <cstddef>

#include "platform/files.h"

struct CallerFolder {
    // The exe folder, "saves/" and the escaped alias; no trailing "/".
    char caller_folder[kCallerFolderSize];
};

extern const CallerFolder& caller_folder_state;

// Creates the saves folder and the caller's folder and sets caller_folder.
void prepare_caller_folder();

// The caller's folder path (empty before prepare_caller_folder).
const char* caller_folder();

// Sets the caller's folder directly (tests).
void set_caller_folder(const char* path);

// Writes name into out (n bytes) with every byte that a file name on any
// system cannot hold escaped as %XX: bytes outside 32..126, the characters
// \ / : * ? " < > | %, a dot at either end, a blank at the end, and the
// first letter of a reserved device name (CON, PRN, AUX, NUL, COMn, LPTn).
// An empty name gives "%00". The result never contains "/" and never starts
// with a dot, so it always names a file inside its folder. Returns out.
char* safe_file_name(const char* name, char* out, size_t n);

// The path of the caller's settings file, settings.ini in the caller's folder.
void settings_file_path(char* out, size_t n);
