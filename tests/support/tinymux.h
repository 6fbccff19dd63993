// A real game server that we did not write, for whole-door tests: Debian's
// TinyMUX, laid out by tinymux-install in a fresh temporary folder, on a
// loopback port held for it (test_ports.h), running in the foreground until the object goes
// (SIGTERM, which also ends its helper processes; SIGKILL would orphan
// them). It offers EOR, SGA, TTYPE, NAWS, NEW-ENVIRON and CHARSET, sends
// Latin-1 once CHARSET is refused, and ends a visit on "QUIT".
#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_folder.h"
#include "support/test_ports.h"

class TinyMux {
   public:
    TinyMux();
    ~TinyMux();
    TinyMux(const TinyMux&) = delete;
    TinyMux& operator=(const TinyMux&) = delete;

    int port() const { return port_.port(); }
    // Why the game could not be started; empty while it runs.
    const std::string& error() const { return error_; }

   private:
    void start();

    TempFolder folder_;
    HeldPort port_;
    pid_t pid_ = -1;
    std::string error_;
};
