// Starting the door the way a BBS does: a node folder of its own holding a
// DOOR32.SYS that names the caller, and the caller's socket inherited at the
// descriptor that file gives. The door runs in a session of its own, so the
// signals of the sysop's terminal reach the stand-in BBS only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The descriptor at which every door finds its caller's socket.
constexpr int kDoorSocketFd = 3;

// What the BBS knows about one caller, and what it passes to the door.
struct DoorCall {
    std::string door_path;           // the door program
    std::string alias;               // DOOR32.SYS line 7
    int minutes_left = 0;            // line 9; 0 means no time limit
    int node = 1;                    // line 11
    std::vector<std::string> words;  // after the node folder: a server, "/ES"
};

// A fresh node folder under the system's temporary folder, removed with its
// DOOR32.SYS when the object goes.
class NodeFolder {
   public:
    NodeFolder() = default;
    ~NodeFolder();
    NodeFolder(NodeFolder&& other) noexcept;
    NodeFolder& operator=(NodeFolder&& other) noexcept;
    NodeFolder(const NodeFolder&) = delete;
    NodeFolder& operator=(const NodeFolder&) = delete;

    // Makes the folder and writes its DOOR32.SYS; false (with errno set)
    // when either cannot be done.
    bool create(const DoorCall& call);
    const std::string& path() const { return path_; }

   private:
    void remove();
    std::string path_;
};

// The text of the DOOR32.SYS for a telnet caller on kDoorSocketFd.
std::string door32_text(const DoorCall& call);

// Starts the door for one caller: socket becomes its descriptor
// kDoorSocketFd, standard input is /dev/null, standard output and error go
// to output_fd (or stay the stand-in's own when it is -1), and no other
// descriptor is passed on. Gives the door's pid, or -1.
pid_t start_door(const DoorCall& call, const NodeFolder& folder, int socket, int output_fd);

// The default door: the taliver program beside this one.
std::string door_beside_me();

// The way a child ended, as a shell reports it: its exit code, or 128 and
// the signal that ended it.
int exit_code_of(int wait_status);
