// Connecting to a game with TLS=yes, against a real TLS endpoint: stunnel in
// front of the scripted game, with certificates made for the test by the
// openssl command and trusted, where the test says so, through
// SSL_CERT_FILE. Each kind of certificate with and without TLSVerify, SNI,
// a long chain, and handshakes that stall, are given up or meet garbage.
// These run on the real clock: stunnel is another program, and the fake
// clock's quick minutes would not wait for it.
#include <errno.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "game/connect_fixture.h"
#include "game/game_connection.h"
#include "game/game_send.h"
#include "game/game_tls.h"
#include "game/openssl_loader.h"
#include "support/script_server.h"
#include "support/tls_endpoint.h"

namespace {

// The bytes a TLS handshake record starts with (type 22, version 3.x).
const std::string kHandshakeRecord = "\x16\x03";

class TlsConnectTest : public ConnectTest {
   protected:
    void SetUp() override {
        ConnectTest::SetUp();
        ASSERT_EQ(certificates.error(), "");
        setenv("SSL_CERT_FILE", certificates.ca_file().c_str(), 1);
        entry.tls = true;
    }
    void TearDown() override {
        ConnectTest::TearDown();
        unsetenv("SSL_CERT_FILE");
        openssl_use_library(nullptr);
    }

    // The log's line about TLS for this game; empty when there is none.
    std::string tls_line(int port) const {
        const std::string text = log();
        const std::string start = "127.0.0.1:" + std::to_string(port) + ": TLS: ";
        const size_t at = text.find(start);
        if (at == std::string::npos) return "";
        return text.substr(at + start.size(), text.find('\n', at) - at - start.size());
    }

    // Reads what the game sends until text has come; the link's own waits.
    static std::string read_until(const std::string& text) {
        std::string got;
        char buffer[8192];
        for (int waits = 0; got.find(text) == std::string::npos && waits < 100; ++waits) {
            game_link_wait(WaitFor::Read, 100);
            long n;
            while ((n = game_link_read(buffer, sizeof buffer)) > 0) {
                got.append(buffer, static_cast<size_t>(n));
            }
            if (n == 0) break;
        }
        return got;
    }

    TestCertificates certificates;
};

}  // namespace

TEST_F(TlsConnectTest, EachKindOfCertificateWithAndWithoutTheCheck) {
    enum Kind { Trusted, SelfSigned, Expired, OtherName };
    const CertificateFiles files[] = {
        certificates.signed_for(),
        certificates.self_signed_for(),
        certificates.expired_for(),
        certificates.signed_for("DNS:other.example,IP:10.9.8.7"),
    };
    ASSERT_EQ(certificates.error(), "");
    struct Case {
        const char* what;
        Kind kind;
        bool verify;
        const char* logged;  // the TLS line; empty for none
    };
    const Case cases[] = {
        {"trusted, checked", Trusted, true, ""},
        {"trusted, not checked", Trusted, false, "certificate not checked (TLSVerify=no)"},
        {"self-signed, checked", SelfSigned, true, "unknown issuer"},
        {"self-signed, not checked", SelfSigned, false, "certificate not checked (TLSVerify=no)"},
        {"expired, checked", Expired, true, "certificate expired"},
        {"expired, not checked", Expired, false, "certificate not checked (TLSVerify=no)"},
        {"for another name, checked", OtherName, true, "name mismatch"},
        {"for another name, not checked", OtherName, false,
         "certificate not checked (TLSVerify=no)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool connects = !c.verify || c.kind == Trusted;
        ScriptServer game;
        game.expect("look\r\n").send("A small room.\r\n").wait_closed();
        game.start();
        Stunnel front(files[c.kind], game.port());
        ASSERT_EQ(front.error(), "");
        entry.port = front.port();
        entry.tls_verify = c.verify;

        if (connects) {
            EXPECT_EQ(connect_to_game(), ConnectResult::Connected);
            EXPECT_TRUE(game_connection.tls);
            EXPECT_EQ(caller.received(), kScreenEnglish);
            // Both ways through the session.
            send_to_game("look\r\n", 6);
            EXPECT_NE(read_until("A small room.\r\n").find("A small room.\r\n"), std::string::npos);
            EXPECT_FALSE(game_send.game_gone);
            game_socket_close();
            EXPECT_TRUE(game.wait_finished());
            EXPECT_EQ(game.failure(), "");
        } else {
            Terminal terminal(caller, "Press a key...", "k");
            EXPECT_EQ(connect_to_game(), ConnectResult::Failed);
            EXPECT_EQ(terminal.seen(), kScreenEnglish + kFailureEnglish);
            EXPECT_EQ(game_connection.game_socket, -1);
            EXPECT_EQ(game_tls.session, nullptr);
        }
        EXPECT_EQ(tls_line(front.port()), c.logged) << log();
        folder.write("taliver.log", "");
    }
}

// The host name goes out as SNI and is what the certificate must name:
// stunnel gives the right certificate only to a client that names
// game.test, and another one to everybody else.
TEST_F(TlsConnectTest, TheHostNameIsSentAndChecked) {
    ScriptServer game;
    game.wait_closed();
    game.start();
    Stunnel front(certificates.signed_for("DNS:other.example"), game.port(), "game.test",
                  certificates.signed_for("DNS:game.test"));
    ASSERT_EQ(certificates.error(), "");
    ASSERT_EQ(front.error(), "");
    strcpy(entry.host, "game.test");
    entry.port = front.port();
    GameAddressList addresses{};
    ASSERT_EQ(game_addresses_lookup("127.0.0.1", front.port(), &addresses), 0);

    EXPECT_EQ(connect_to_addresses(addresses), ConnectResult::Connected);
    EXPECT_EQ(log(), "");
}

// A chain of 100 certificates from a root nobody trusts: refused with a
// clear line when checked, taken when not; either way the door goes on.
TEST_F(TlsConnectTest, AChainOfAHundredCertificates) {
    const CertificateFiles chain = certificates.long_chain_for(100);
    ASSERT_EQ(certificates.error(), "");
    for (bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "checked" : "not checked");
        ScriptServer game;
        game.wait_closed();
        game.start();
        Stunnel front(chain, game.port());
        ASSERT_EQ(front.error(), "");
        entry.port = front.port();
        entry.tls_verify = verify;
        if (verify) {
            Terminal terminal(caller, "Press a key...", "k");
            EXPECT_EQ(connect_to_game(), ConnectResult::Failed);
            EXPECT_EQ(terminal.seen(), kScreenEnglish + kFailureEnglish);
            EXPECT_EQ(tls_line(front.port()), "unknown issuer") << log();
        } else {
            EXPECT_EQ(connect_to_game(), ConnectResult::Connected);
            EXPECT_EQ(tls_line(front.port()), "certificate not checked (TLSVerify=no)") << log();
            game_socket_close();
        }
        folder.write("taliver.log", "");
    }
}

// A game whose port speaks plain telnet, closes at once, or answers the
// door's hello with garbage that looks like TLS at first: the handshake
// fails with OpenSSL's reason, and the caller sees the failure screen.
TEST_F(TlsConnectTest, AGameThatDoesNotSpeakTls) {
    struct Case {
        const char* what;
        bool after_hello;   // the game waits for the door's hello first
        std::string reply;  // empty: the game closes the connection
        const char* logged;
    };
    const Case cases[] = {
        {"plain text instead of a handshake", false,
         "Welcome to the plain old MUD!\r\nBy what name do you wish to be known? ",
         "handshake failed: wrong version number"},
        {"a close instead of a handshake", true, "",
         "handshake failed: the game closed the connection"},
        {"a handshake record of an unknown message", true,
         std::string("\x16\x03\x03\x00\x08\xfe\x00\x00\x04junk", 13),
         "handshake failed: unexpected message"},
        {"a record longer than TLS allows", true,
         std::string("\x16\x03\x03\xff\xff", 5) + std::string(4096, '\xa5'),
         "handshake failed: packet length too long"},
        {"an alert of no known kind", true, std::string("\x15\x03\x03\x00\x02\x02\xfa", 7),
         "handshake failed: the game sent TLS alert 250"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool verify : {true, false}) {
            ScriptServer game;
            if (c.after_hello) game.expect(kHandshakeRecord);
            if (c.reply.empty()) {
                game.close();
            } else {
                game.send(c.reply).wait_closed();
            }
            game.start();
            entry.port = game.port();
            entry.tls_verify = verify;
            Terminal terminal(caller, "Press a key...", "k");

            EXPECT_EQ(connect_to_game(), ConnectResult::Failed);

            EXPECT_EQ(terminal.seen(), kScreenEnglish + kFailureEnglish);
            EXPECT_EQ(tls_line(game.port()), c.logged) << log();
            EXPECT_EQ(game_connection.game_socket, -1);
            folder.write("taliver.log", "");
        }
    }
}

// A game that takes the connection and never answers the handshake: given
// up after the handshake's own 20 seconds (on the fake clock, as nothing
// else has to happen), with the failure screen and its wait for a key.
TEST_F(TlsConnectTest, AHandshakeThatStallsIsGivenUpAfterTwentySeconds) {
    ScriptServer game;
    game.expect(kHandshakeRecord).wait_go();
    game.start();
    entry.port = game.port();
    use_fake_clock();
    const uint32_t start = tick_now();

    EXPECT_EQ(connect_to_game(), ConnectResult::Failed);

    const uint32_t took = tick_now() - start;
    EXPECT_GE(took, 20000u + 30000u);
    EXPECT_LT(took, 21000u + 30000u);
    EXPECT_EQ(tls_line(game.port()), "handshake failed: no answer in 20 s") << log();
    EXPECT_EQ(caller.received(), kScreenEnglish + kFailureEnglish);
    EXPECT_EQ(game_connection.game_socket, -1);
    EXPECT_TRUE(game.wait_received(kHandshakeRecord));
}

TEST_F(TlsConnectTest, CtrlQDuringTheHandshakeGivesUp) {
    ScriptServer game;
    game.expect(kHandshakeRecord).wait_go();
    game.start();
    entry.port = game.port();
    // The caller presses Ctrl-Q once the door's hello has reached the game,
    // while the door waits for the answer that never comes.
    std::thread caller_side([&] {
        if (game.wait_received(kHandshakeRecord)) caller.send("\x11");
    });

    EXPECT_EQ(connect_to_game(), ConnectResult::Cancelled);

    caller_side.join();
    EXPECT_EQ(game_connection.game_socket, -1);
    EXPECT_EQ(game_tls.session, nullptr);
    EXPECT_EQ(caller.received(), kScreenEnglish);
    EXPECT_FALSE(folder.exists("taliver.log"));
    EXPECT_TRUE(game.wait_door_closed());
}

// Bytes OpenSSL has already taken off the socket and decrypted are seen as
// waiting, where a poll on the socket sees nothing: a record of 12,000
// bytes read 8,192 at a time leaves the rest inside the session.
TEST_F(TlsConnectTest, DecryptedBytesWaitingInsideTheSessionAreSeen) {
    const std::string record = std::string(11997, 'x') + "END";
    TlsRecordServer game(certificates.signed_for(), {record});
    ASSERT_EQ(certificates.error(), "");
    entry.port = game.port();
    entry.tls_verify = false;
    ASSERT_EQ(connect_to_game(), ConnectResult::Connected);
    EXPECT_FALSE(game_link_pending());

    char buffer[8192];
    long n = -1;
    for (int waits = 0; n < 0 && waits < 100; ++waits) {
        game_link_wait(WaitFor::Read, 100);
        n = game_link_read(buffer, sizeof buffer);
        if (n < 0) {
            ASSERT_TRUE(error_would_block(game_link_last_error()));
        }
    }
    ASSERT_EQ(n, 8192);
    EXPECT_TRUE(game_link_pending());
    EXPECT_EQ(game_link_read(buffer, sizeof buffer), 12000 - 8192);
    EXPECT_EQ(std::string(buffer + 12000 - 8192 - 3, 3), "END");
    EXPECT_FALSE(game_link_pending());

    game_socket_close();
    EXPECT_TRUE(game.wait_finished(10000));
    EXPECT_EQ(game.failure(), "");
}

// OpenSSL that cannot be loaded: the TLS game fails as any TLS failure does,
// with the loader's reason in the log and nothing sent to the game; once
// the library is there again, the next TLS game loads it and connects.
TEST_F(TlsConnectTest, OpenSslThatCannotBeLoaded) {
    openssl_use_library("libssl-not-installed.so.3");
    {
        ScriptServer game;
        game.wait_closed();
        game.start();
        entry.port = game.port();
        Terminal terminal(caller, "Press a key...", "k");

        EXPECT_EQ(connect_to_game(), ConnectResult::Failed);

        EXPECT_EQ(terminal.seen(), kScreenEnglish + kFailureEnglish);
        EXPECT_EQ(tls_line(game.port()),
                  "can't load libssl-not-installed.so.3: libssl-not-installed.so.3: cannot open "
                  "shared object file: No such file or directory")
            << log();
        EXPECT_EQ(game_connection.game_socket, -1);
        EXPECT_TRUE(game.wait_door_closed());
        EXPECT_EQ(game.received(), "");
        EXPECT_FALSE(openssl_loaded());
    }

    openssl_use_library(nullptr);
    TlsRecordServer game(certificates.signed_for(), {"Hello through TLS"});
    ASSERT_EQ(certificates.error(), "");
    entry.port = game.port();
    EXPECT_EQ(connect_to_game(), ConnectResult::Connected) << log();
    EXPECT_EQ(read_until("Hello through TLS"), "Hello through TLS");
    game_socket_close();
    EXPECT_TRUE(game.wait_finished(10000));
    EXPECT_EQ(game.failure(), "");
}
