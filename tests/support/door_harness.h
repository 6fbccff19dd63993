// Whole-door tests: the real binary, run for one caller the way a BBS runs
// it. The harness builds a test folder holding a copy of build/taliver, the
// test's taliver.ini and a DOOR32.SYS; starts the door with the caller
// handed over in one of the ways BBSes do it (a socket inherited at the
// descriptor DOOR32.SYS names, a pseudo-terminal or two pipes on standard
// input and output with /STDIO, or a loopback port the harness listens on
// with /PORT:n), and no other descriptor besides standard input, output and
// error; and plays the caller's terminal on the other end: a libvterm screen
// at the test's size that shows everything the door sends and answers the
// screen-size probe. All waits poll with a deadline; none sleeps a fixed
// time.
//
// The door keeps real time, so a test that must act while the door waits
// for a few seconds (the probe, the set-up message) does not race it: it
// types ahead before the door starts, or has the kernel stop or signal the
// door at the very send that begins the wait (signal_on_output).
//
//     DoorHarness door;
//     door.write_ini("[mud]\nHost=127.0.0.1\nPort=4000\n");
//     door.start({"mud", "/ES"});
//     ASSERT_TRUE(door.wait_for_text("Conectando"));
//     door.send("\x11");
//     ASSERT_TRUE(door.wait_for_exit());
//     EXPECT_EQ(door.exit_code(), 0);
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_screen.h"
#include "support/temp_folder.h"

constexpr int kDoorDeadlineMs = 20000;  // generous: the machine may be slow and busy

// How the BBS hands the caller over.
enum class CallerKind {
    Socket,    // a socket inherited at socket_fd, named on DOOR32.SYS line 2
    Terminal,  // a pseudo-terminal on standard input and output (/STDIO),
               // left cooked with echo on, the door's controlling terminal
    Pipes,     // a pipe for the keys on standard input, one for the screen on
               // standard output (/STDIO)
    Port,      // a loopback port the harness listens on (/PORT:n)
};

const char* caller_kind_name(CallerKind kind);

struct DoorOptions {
    int columns = 80;  // the caller's terminal
    int rows = 24;
    bool answer_probe = true;      // the terminal answers "ESC [ 6 n" with its cursor position
    std::string probe_reply;       // sent instead of the terminal's own answer when not empty
    std::string alias = "Tester";  // DOOR32.SYS line 7
    int minutes_left = 60;         // line 9
    int node = 1;                  // line 11
    int socket_fd = 5;             // the descriptor the door inherits (line 2)
    CallerKind kind = CallerKind::Socket;
    // DOOR32.SYS lines 1 and 2; empty: what a BBS handing over this kind
    // writes ("2" and socket_fd for a socket, "0" and "-1" otherwise).
    std::string comm_type_line;
    std::string handle_line;
    // The caller's link kept small, as a BBS that shrinks its buffers has
    // it: a socket becomes a TCP connection over loopback with this send
    // buffer on the door's end and this receive buffer on the caller's, and
    // pipes hold this much. 0: a socket pair and pipes as they come.
    int small_buffers = 0;
    // Whether /STDIO or /PORT:n is put in front of the words start() is given.
    bool link_switch = true;
    // One more descriptor of the test's, handed to the door at inherit_at.
    int inherit_fd = -1;
    int inherit_at = -1;
    // Empty: the harness installs its own copy of the door. Otherwise the
    // folder of a copy installed already (install_door_copy), shared with
    // other harnesses: its taliver.ini, log and saves folder are theirs too,
    // while DOOR32.SYS stays in this harness's own node folder.
    std::string program_folder;
    // Words in front of the door's command line, to run it under another
    // program (valgrind, setpriv); the first is looked up in PATH.
    std::vector<std::string> wrapper;
    // "NAME=value" settings added to the door's environment (SSL_CERT_FILE).
    std::vector<std::string> environment;
};

class DoorHarness {
   public:
    explicit DoorHarness(DoorOptions options = DoorOptions());
    ~DoorHarness();  // a door still running is killed
    DoorHarness(const DoorHarness&) = delete;
    DoorHarness& operator=(const DoorHarness&) = delete;

    // The door's folder: taliver, taliver.ini, door32.sys, taliver.log, saves/.
    // With a shared program folder it is the node folder (door32.sys) only.
    TempFolder& folder() { return folder_; }
    // Where the door's program, taliver.ini, taliver.log and saves/ are.
    std::string program_folder() const {
        return options_.program_folder.empty() ? folder_.path() : options_.program_folder;
    }
    void write_ini(const std::string& text);

    // Starts the door with the folder as its node folder, then args.
    void start(const std::vector<std::string>& args = {});

    // The caller types bytes. Before start(), they wait in the link for the
    // door's first read.
    void send(const std::string& bytes);
    // The caller hangs up. The door sees its link closed (end of file); the
    // caller's side goes on recording, so a test can check that nothing came
    // after. Before start(), the link is closed when the door first reads
    // it. On a terminal the master side is closed: the door gets EIO and
    // SIGHUP, and nothing more can be recorded.
    void hang_up();
    // The caller's side stops taking what the door sends, so the link fills
    // up, until the door has exited (wait_for_exit then reads the rest).
    void stop_reading();
    // The caller's side takes at most bytes_per_second from now on, in
    // tenths of a second, as a slow line would (0: as fast as it comes).
    void read_slowly(int bytes_per_second);
    // The BBS signals the door (SIGHUP, SIGTERM).
    void send_signal(int signal_number);
    // From now on (before start(): from the door's first bytes), the kernel
    // raises signal_number in the door itself every time the door's bytes
    // reach the caller, inside the door's own send (O_ASYNC on the caller's
    // end, owned by the door); 0 stops it. With SIGSTOP the door is held
    // right after that send, before it waits or reads again; with SIGHUP or
    // SIGTERM the BBS signals it at that very step. Whatever the door's
    // timers say and however the machine schedules the test.
    void signal_on_output(int signal_number);
    // Waits until the door has stopped (SIGSTOP) once more; false when it
    // exited instead or the deadline passed.
    bool wait_for_stop(int deadline_ms = kDoorDeadlineMs);
    // Lets a stopped door go on (SIGCONT).
    void resume();

    // Waits until text shows anywhere on the screen (rows joined with "\n").
    bool wait_for_text(const std::string& text, int deadline_ms = kDoorDeadlineMs);
    // Waits until the door's raw bytes contain bytes.
    bool wait_for_output(const std::string& bytes, int deadline_ms = kDoorDeadlineMs);
    // Waits until count more bytes have come from the door than had come
    // at the call.
    bool wait_for_more_output(size_t count, int deadline_ms = kDoorDeadlineMs);
    // Waits until text is in the door's raw bytes and so is the end of the
    // screen update that drew it: every update of the play screen ends by
    // putting the cursor on the input line ("ESC[0m ESC[<rows>;<column>H"),
    // and may take more than one send to get there. A test that then checks
    // that nothing more comes starts counting after the whole update.
    bool wait_for_drawn(const std::string& text, int deadline_ms = kDoorDeadlineMs);
    // Waits until the condition holds for the screen.
    bool wait_for_screen(const std::function<bool(const CallerScreen&)>& condition,
                         int deadline_ms = kDoorDeadlineMs);
    // Waits until the door has exited and all it sent has been read.
    bool wait_for_exit(int deadline_ms = kDoorDeadlineMs);

    // The exit code; -1 while running or after death by a signal.
    int exit_code() const { return exit_code_; }
    pid_t pid() const { return pid_; }
    // Whether the running door has a file whose name holds name mapped
    // (from its /proc/<pid>/maps): which shared libraries it has loaded.
    bool has_mapped(const std::string& name) const;

    // The screen now (a copy of its text), one row, one cell.
    std::string screen_text();
    std::string row_text(int row);
    ScreenCell cell(int row, int col);
    // Every byte the door has sent to the caller, unchanged.
    std::string output();
    // What the door wrote to standard output; on a terminal or pipes, where
    // standard output is the caller's screen, what it wrote to standard error.
    std::string console();
    // The pseudo-terminal's modes now, and before the door started.
    termios terminal_modes();
    const termios& terminal_modes_at_start() const { return modes_at_start_; }
    // The port the harness listens on (CallerKind::Port).
    int port() const { return port_; }
    std::string log() { return read_file(program_folder() + "/taliver.log"); }
    std::string saves_folder() const { return program_folder() + "/saves"; }

   private:
    void pump();
    void take_port_caller();
    void write_keys(const std::string& bytes);
    bool wait(const std::function<bool()>& condition, int deadline_ms);

    DoorOptions options_;
    TempFolder folder_;
    std::string door_path_;
    pid_t pid_ = -1;
    int exit_code_ = -1;
    bool exited_ = false;
    int caller_fd_ = -1;    // the caller's end: socket, terminal master or screen pipe
    int keys_fd_ = -1;      // where the caller's keys are written (the pipe for them)
    int door_fd_ = -1;      // the door's end, until start() hands it over
    int door_out_fd_ = -1;  // the door's standard output (pipes), until start()
    int listen_fd_ = -1;    // the BBS's loopback port, until the door connects
    int port_ = 0;
    termios modes_at_start_{};
    std::string pending_keys_;  // typed before the door connected to the port
    bool pending_hang_up_ = false;
    int stdout_fd_ = -1;  // the read end of the door's standard output
    int output_signal_ = 0;

    std::thread pump_thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    CallerScreen screen_;
    std::string output_;
    std::string console_;
    size_t probe_search_from_ = 0;
    bool caller_closed_ = false;
    bool reading_stopped_ = false;
    int read_rate_ = 0;  // bytes a second the caller's side takes; 0: no limit
    bool console_closed_ = false;
    bool stop_ = false;
};
