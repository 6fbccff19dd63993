// A program run on a pseudo-terminal, as a person runs it in a terminal
// window: keys go in as a UTF-8 terminal sends them, and what the program
// writes shows on a libvterm screen in UTF-8, which also answers the
// cursor-position request. The terminal's modes can be read at any time, to
// see what the program did to them. Every wait reads the program's output
// while it waits, with a deadline; none sleeps a fixed time.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "support/caller_screen.h"

class PtyTerminal {
   public:
    PtyTerminal(int columns = 80, int rows = 24);
    ~PtyTerminal();  // a program still running is killed
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    // Starts words[0] with the words as its arguments, the terminal as its
    // controlling terminal and standard input, output and error.
    void start(const std::vector<std::string>& words);
    pid_t pid() const { return pid_; }

    // The person types bytes.
    void type(const std::string& bytes);

    bool wait_for_text(const std::string& text, int deadline_ms);
    bool wait_for_screen(const std::function<bool(const CallerScreen&)>& condition,
                         int deadline_ms);
    // Waits until the program has ended, reading what it wrote meanwhile.
    bool wait_for_exit(int deadline_ms);
    // The wait status of the ended program.
    int wait_status() const { return wait_status_; }

    std::string screen_text() const { return screen_.text(); }
    // Everything the program wrote, unchanged.
    const std::string& output() const { return output_; }

    // The terminal's modes now, and as they were before the program started.
    termios modes() const;
    const termios& modes_at_start() const { return modes_at_start_; }

   private:
    // Reads whatever the program has written within wait_ms and answers the
    // screen's replies.
    void pump(int wait_ms);

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int wait_status_ = 0;
    termios modes_at_start_{};
    CallerScreen screen_;
    std::string output_;
};

// Whether two sets of terminal modes are the same in every flag and
// control character.
bool same_modes(const termios& a, const termios& b);
