// Loopback ports for tests of connecting to a game: one where nothing
// listens, so every connect is refused at once, and one whose listener never
// takes a connection, so a connect stays in progress for as long as a test
// runs.
#pragma once

// Bound but not listening: connects are refused.
class RefusedPort {
   public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    int port() const { return port_; }

   private:
    int fd_ = -1;
    int port_ = 0;
};

// A listener whose socket filter drops every packet, SYNs included: a
// connect to it stays in progress, whatever the kernel's accept queue and
// SYN-cookie settings.
class SilentPort {
   public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return port_; }

   private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback TCP port that was free a moment ago, for a server the test
// starts as another program.
int free_loopback_port();
