// Starting the door the way a BBS does: a node folder of its own holding a
// DOOR32.SYS that names the caller, and the caller handed over in one of
// the ways Linux BBSes use: a socket inherited at the descriptor that file
// gives, a pseudo-terminal or two pipes on standard input and output, or a
// loopback port the BBS listens on. The door runs in a session of its own,
// so the signals of the sysop's terminal reach the stand-in BBS only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The descriptor at which every door finds its caller's socket.
constexpr int kDoorSocketFd = 3;

// How the caller is handed to the door.
enum class HandOver {
    Socket,  // a socket at kDoorSocketFd, named on DOOR32.SYS line 2
    Stdio,   // a pseudo-terminal on standard input and output, /STDIO
    Pipes,   // a pipe each way on standard input and output, /STDIO
    Port,    // a loopback port the BBS listens on, /PORT:n
};

// What the BBS knows about one caller, and what it passes to the door.
struct DoorCall {
    HandOver hand_over = HandOver::Socket;
    int port = 0;                    // the loopback port, for HandOver::Port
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

// The text of the DOOR32.SYS: a telnet caller on kDoorSocketFd, or for the
// other ways what the BBSes that use them write (comm type 0 and no
// descriptor for standard input and output, as Synchronet does; comm type
// 2 and no descriptor for a port, as ENiGMA does).
std::string door32_text(const DoorCall& call);

// The door's words after the program: the node folder, the switch that
// names the way the caller comes (/STDIO, /PORT:n), and the call's words.
std::vector<std::string> door_words(const DoorCall& call, const NodeFolder& folder);

// Starts the door for one caller. caller is the door's end of the link:
// the socket, which becomes descriptor kDoorSocketFd (HandOver::Socket);
// the terminal, which becomes standard input and output and the door's
// controlling terminal (Stdio); the pipe for the keys, which becomes
// standard input, with screen_pipe as standard output (Pipes); nothing for
// a port (-1). Standard input is otherwise /dev/null, standard output and
// error go to output_fd (or stay the stand-in's own when it is -1; standard
// error only when standard output is the caller's), and no other descriptor
// is passed on. Gives the door's pid, or -1.
pid_t start_door(const DoorCall& call, const NodeFolder& folder, int caller, int screen_pipe,
                 int output_fd);

// The default door: the taliver program beside this one.
std::string door_beside_me();

// The way a child ended, as a shell reports it: its exit code, or 128 and
// the signal that ended it.
int exit_code_of(int wait_status);
