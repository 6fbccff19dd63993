// Loopback ports for tests of connecting to a game: one where nothing
// listens, so every connect is refused at once, one whose listener never
// takes a connection, so a connect stays in progress for as long as a test
// runs, and one held for a server that the test starts as another program.
// The first two on 127.0.0.1 or on ::1.
#pragma once

// Which loopback address a port is on.
enum class Loopback { V4, V6 };

// Whether this machine has ::1 to listen on (a test of IPv6 is skipped
// where it has not).
bool ipv6_loopback_works();

// Bound but not listening: connects are refused.
class RefusedPort {
   public:
    explicit RefusedPort(Loopback where = Loopback::V4);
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
    explicit SilentPort(Loopback where = Loopback::V4);
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return port_; }

   private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port held for a server the test starts as another program,
// bound here with SO_REUSEADDR and never listened on. While it is held no
// other socket can take the port (the kernel hands it to nobody, and a bind
// without SO_REUSEADDR fails), yet a server that sets SO_REUSEADDR too, as
// TinyMUX does, binds it and listens: what answers on it is that server.
class HeldPort {
   public:
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return port_; }

   private:
    int fd_ = -1;
    int port_ = 0;
};
