// A caller of a telnet server, for tests of the stand-in BBS's listener: a
// loopback connection whose telnet commands are set aside and whose text
// shows on a libvterm screen (CP437, as a BBS terminal shows it), which
// also answers the door's cursor-position request. Every wait reads while
// it waits, with a deadline.
#pragma once

#include <functional>
#include <string>

#include "support/caller_screen.h"

class TelnetCaller {
   public:
    TelnetCaller(int port, int columns = 80, int rows = 24);
    ~TelnetCaller();
    TelnetCaller(const TelnetCaller&) = delete;
    TelnetCaller& operator=(const TelnetCaller&) = delete;

    bool connected() const { return fd_ >= 0; }

    // The caller's terminal or telnet client sends bytes.
    void send(const std::string& bytes);
    // The caller hangs up.
    void hang_up();

    bool wait_for_text(const std::string& text, int deadline_ms);
    // Waits until the telnet commands received contain bytes.
    bool wait_for_commands(const std::string& bytes, int deadline_ms);
    // Waits until the server closes the connection.
    bool wait_for_close(int deadline_ms);

    std::string screen_text() const { return screen_.text(); }
    // The text received (telnet commands taken out), unchanged.
    const std::string& text() const { return text_; }
    // The telnet commands received, in order.
    const std::string& commands() const { return commands_; }

   private:
    enum class TelnetState { Data, Iac, Option, Subnegotiation, SubnegotiationIac };

    bool wait(const std::function<bool()>& condition, int deadline_ms);
    void pump(int wait_ms);
    void take(unsigned char byte, std::string& text);

    int fd_ = -1;
    bool closed_ = false;
    TelnetState state_ = TelnetState::Data;
    CallerScreen screen_;
    std::string text_;
    std::string commands_;
};
