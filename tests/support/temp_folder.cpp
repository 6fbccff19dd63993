#include "support/temp_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

TempFolder::TempFolder() {
    char pattern[] = "/tmp/taliver-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
        // Nothing more to do: the folder is under /tmp.
    }
}

void TempFolder::write(const std::string& name, const std::string& content) const {
    write_file(file(name), content);
}

std::string TempFolder::read(const std::string& name) const {
    return read_file(file(name));
}

bool TempFolder::exists(const std::string& name) const {
    struct stat info {};
    return stat(file(name).c_str(), &info) == 0;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}
