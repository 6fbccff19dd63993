// The whole door on a TLS game: Debian's TinyMUX behind stunnel with a
// certificate the door checks (trusted through SSL_CERT_FILE), a game that
// resets its connection in the middle of an MCCP2 stream inside TLS, a
// game whose one TLS record holds more than one read takes, garbage in the
// middle of a session, and MSDP vitals on the status line. Certificates are
// made at test time.
#include <gtest/gtest.h>

#include <string>

#include "support/door_harness.h"
#include "support/script_server.h"
#include "support/tinymux.h"
#include "support/tls_endpoint.h"

namespace {

std::string tls_ini(int port, const std::string& more = "") {
    return "[tls]\nName=TLS MUD\nHost=127.0.0.1\nTLS=yes\nPort=" + std::to_string(port) + "\n" +
           more;
}

std::string iac(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

TEST(TlsVisit, TinyMuxBehindStunnelWithTheCertificateChecked) {
    TestCertificates certificates;
    const CertificateFiles files = certificates.signed_for();
    ASSERT_EQ(certificates.error(), "");
    TinyMux mux;
    ASSERT_EQ(mux.error(), "");
    Stunnel front(files, mux.port());
    ASSERT_EQ(front.error(), "");

    DoorOptions options;
    options.environment = {"SSL_CERT_FILE=" + certificates.ca_file()};
    DoorHarness door(options);
    door.write_ini(tls_ini(front.port(), "Charset=LATIN1\n"));
    door.start({"tls"});
    ASSERT_TRUE(door.wait_for_text("Welcome to TinyMUX")) << door.screen_text();
    EXPECT_TRUE(door.has_mapped("libssl.so.3"));
    door.send("create Taliver s3cretpw\r");
    ASSERT_TRUE(door.wait_for_text("Welcome to the world of TinyMUX")) << door.screen_text();
    door.send("say Hello through TLS\r");
    ASSERT_TRUE(door.wait_for_text("You say, \"Hello through TLS\"")) << door.screen_text();
    door.send("think [width(me)]x[height(me)]\r");
    ASSERT_TRUE(door.wait_for_text("80x22")) << door.screen_text();

    door.send("QUIT\r");
    ASSERT_TRUE(door.wait_for_text("[The game closed the connection.]")) << door.screen_text();
    door.send(" ");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    const std::string log = door.log();
    EXPECT_NE(log.find("connected to 127.0.0.1:" + std::to_string(front.port())), std::string::npos)
        << log;
    EXPECT_EQ(log.find("TLS:"), std::string::npos) << log;
    EXPECT_NE(log.find("(game closed the connection)"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cretpw"), std::string::npos) << log;
}

// The game resets its connection while its compressed stream runs: stunnel
// ends the TLS session, and the visit ends as the game closing it.
TEST(TlsVisit, AResetInTheMiddleOfACompressedStreamInsideTls) {
    TestCertificates certificates;
    const CertificateFiles files = certificates.self_signed_for();
    ASSERT_EQ(certificates.error(), "");
    ScriptServer game;
    game.send(iac({255, 251, 86}))
        .expect(iac({255, 253, 86}))
        .compress_start("Welcome through TLS, compressed.\r\n")
        .send_compressed("More of the long room description.\r\n")
        .wait_go()
        .reset();
    game.start();
    Stunnel front(files, game.port());
    ASSERT_EQ(front.error(), "");

    DoorHarness door;
    door.write_ini(tls_ini(front.port(), "TLSVerify=no\n"));
    door.start({"tls"});
    ASSERT_TRUE(door.wait_for_text("More of the long room description.")) << door.screen_text();
    game.go();
    ASSERT_TRUE(door.wait_for_text("[The game closed the connection.]")) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text("Press a key...")) << door.screen_text();
    door.send(" ");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    const std::string log = door.log();
    EXPECT_NE(log.find(": TLS: certificate not checked (TLSVerify=no)\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("(game closed the connection)"), std::string::npos) << log;
    EXPECT_EQ(log.find("mccp2"), std::string::npos) << log;
    EXPECT_EQ(game.failure(), "");
}

// One TLS record of 12,000 bytes: the play loop reads 8,192, and the rest,
// already inside the session and invisible to a poll of the socket, still
// reaches the screen although the game sends nothing more.
TEST(TlsVisit, TheRestOfARecordAlreadyReadIsShownWithoutMoreFromTheGame) {
    TestCertificates certificates;
    std::string record;
    for (int i = 0; record.size() < 11900; ++i) {
        record += "Line " + std::to_string(i) + " of a long answer from the game.\r\n";
    }
    record += "THE END OF THE RECORD\r\n";
    TlsRecordServer game(certificates.signed_for(), {record});
    ASSERT_EQ(certificates.error(), "");
    ASSERT_LT(record.size(), 16384u);

    DoorHarness door;
    door.write_ini(tls_ini(game.port(), "TLSVerify=no\n"));
    door.start({"tls"});
    ASSERT_TRUE(door.wait_for_text("THE END OF THE RECORD")) << door.screen_text();
    door.hang_up();
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_TRUE(game.wait_finished(kDoorDeadlineMs));
    EXPECT_EQ(game.failure(), "");
}

// Bytes outside TLS in the middle of the session: the door's session fails,
// the log says why, and the visit ends as the game closing it.
TEST(TlsVisit, GarbageInTheMiddleOfTheSessionEndsTheVisitAsAClose) {
    TestCertificates certificates;
    TlsRecordServer game(certificates.signed_for(), {"Welcome, encrypted.\r\n"},
                         "This is not a TLS record at all.\r\n");
    ASSERT_EQ(certificates.error(), "");

    DoorHarness door;
    door.write_ini(tls_ini(game.port(), "TLSVerify=no\n"));
    door.start({"tls"});
    ASSERT_TRUE(door.wait_for_text("Welcome, encrypted.")) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text("[The game closed the connection.]")) << door.screen_text();
    door.send(" ");
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(door.exit_code(), 0);
    const std::string log = door.log();
    EXPECT_NE(log.find(": game's TLS link: "), std::string::npos) << log;
    EXPECT_NE(log.find("(game closed the connection)"), std::string::npos) << log;
    EXPECT_TRUE(game.wait_finished(kDoorDeadlineMs));
}

// MSDP inside TLS: the door agrees, asks for the vitals, and shows them.
TEST(TlsVisit, MsdpVitalsOnTheStatusLine) {
    TestCertificates certificates;
    const CertificateFiles files = certificates.signed_for();
    ASSERT_EQ(certificates.error(), "");
    const std::string vitals = iac({255, 250, 69}) +
                               "\x01HEALTH\x02"
                               "40\x01HEALTH_MAX\x02"
                               "80" +
                               "\x01MANA\x02"
                               "12" +
                               iac({255, 240});
    ScriptServer game;
    game.send(iac({255, 251, 69}))
        .expect(iac({255, 253, 69}))
        .expect("\x01REPORT\x02HEALTH")
        .send(vitals + "Hello.\r\n")
        .wait_closed();
    game.start();
    Stunnel front(files, game.port());
    ASSERT_EQ(front.error(), "");

    DoorOptions options;
    options.environment = {"SSL_CERT_FILE=" + certificates.ca_file()};
    DoorHarness door(options);
    door.write_ini(tls_ini(front.port()));
    door.start({"tls"});
    ASSERT_TRUE(door.wait_for_text("HP 40/80  MP 12")) << door.screen_text();
    door.hang_up();
    ASSERT_TRUE(door.wait_for_exit());
    EXPECT_EQ(game.failure(), "");
}

}  // namespace
