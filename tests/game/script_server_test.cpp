// The scripted game server itself, driven from a plain client socket.
#include "support/script_server.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

namespace {

// Reads from fd until want bytes arrived, the peer closed, or 10 s passed.
std::string read_some(int fd, size_t want) {
    std::string got;
    char buffer[4096];
    while (got.size() < want) {
        pollfd pfd{fd, POLLIN, 0};
        // A poll timeout or error ends the read with what has arrived, and recv returning 0 means
        // the peer closed; passing SIZE_MAX as want thus reads until close.
        if (poll(&pfd, 1, 10000) <= 0) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Waits up to 10 s for room before each send and gives up silently on an error; MSG_NOSIGNAL keeps
// a closed peer from raising SIGPIPE.
void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        pollfd pfd{fd, POLLOUT, 0};
        poll(&pfd, 1, 10000);
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The recovered text, zlib's last return code, the input bytes left unread and zlib's error
// message, if any.
struct Inflated {
    std::string text;
    int result;
    size_t unused;  // input bytes inflate did not consume
    std::string message;
};

// Inflates in 8 KiB chunks, looping while zlib returns Z_OK and either input remains or the last
// chunk filled the buffer; at Z_STREAM_END or an error the unread input is the plain tail that
// followed the compressed stream.
Inflated inflate_all(const std::string& compressed) {
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    Inflated out{"", Z_OK, 0, ""};
    unsigned char buffer[8192];
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        out.result = inflate(&stream, Z_SYNC_FLUSH);
        out.text.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
    } while (out.result == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    out.unused = stream.avail_in;
    if (stream.msg != nullptr) out.message = stream.msg;
    inflateEnd(&stream);
    return out;
}

}  // namespace

TEST(ScriptServer, SendsExpectsAndRecordsEveryByte) {
    ScriptServer game;
    // The steps are only recorded here and run after start(); expect() waits for exactly its
    // bytes.
    game.send("Welcome\r\n").expect("name\r\n").send("Hello\r\n").wait_closed();
    game.start();
    int fd = game.connect_client();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_some(fd, 9), "Welcome\r\n");
    // The expected line arrives in two writes to show expect() gathers it across reads; the 255
    // after it is still recorded.
    write_all(fd, std::string("my na", 5));
    write_all(fd, std::string("me\r\n\xff", 5));
    EXPECT_EQ(read_some(fd, 7), "Hello\r\n");
    close(fd);
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "");
    EXPECT_EQ(game.received(), "my name\r\n\xff");
}

TEST(ScriptServer, AnUnmetExpectationEndsTheScriptWithItsReason) {
    ScriptServer game;
    // The send after a failed expect never runs, and the failure text shows both byte strings
    // escaped as \xNN.
    game.expect("\xff\xfd\x01", 50).send("never sent");
    // Sent before the script starts, so it has come by the deadline however
    // the threads are scheduled.
    int fd = game.connect_client();
    write_all(fd, "\xff\xfe\x01");
    game.start();
    EXPECT_TRUE(game.wait_finished());
    EXPECT_EQ(game.failure(), "expected \\xff\\xfd\\x01; the door sent \\xff\\xfe\\x01");
    close(fd);
}

TEST(ScriptServer, CompressedStreamsInflateToTheirText) {
    std::string big(100000, 'x');
    ScriptServer game;
    // Plain text, the MCCP start marker, a compressed stream of "one ", big and "two" that is then
    // ended, and plain "after".
    game.send("plain ")
        .compress_start("one ")
        .send_compressed(big)
        .compress_end("two", "after")
        .close();
    game.start();
    int fd = game.connect_client();
    ASSERT_GE(fd, 0);
    std::string got = read_some(fd, SIZE_MAX);
    close(fd);
    // The 6 is the length of "plain "; compare returns 0 when the capture begins with it and the
    // marker.
    ASSERT_EQ(got.compare(0, 6 + kMccpStart.size(), "plain " + kMccpStart), 0);
    Inflated inflated = inflate_all(got.substr(6 + kMccpStart.size()));
    EXPECT_EQ(inflated.result, Z_STREAM_END);
    EXPECT_TRUE(inflated.text == "one " + big + "two");
    // The bytes inflate left unread are exactly those after the end of the compressed stream.
    EXPECT_EQ(got.substr(got.size() - inflated.unused), "after");
}

TEST(ScriptServer, CorruptDataIsRejectedByZlibAndPlainBytesFollow) {
    ScriptServer game;
    // The corrupt bytes follow the compressed "hp 10> ": inflate yields that text, stops with
    // Z_DATA_ERROR, and leaves exactly "plain" unread.
    game.compress_start("hp 10> ").send_corrupt("plain").close();
    game.start();
    int fd = game.connect_client();
    std::string got = read_some(fd, SIZE_MAX);
    close(fd);
    Inflated inflated = inflate_all(got.substr(kMccpStart.size()));
    EXPECT_EQ(inflated.result, Z_DATA_ERROR);
    EXPECT_EQ(inflated.message, "invalid block type");
    EXPECT_EQ(inflated.text, "hp 10> ");
    EXPECT_EQ(got.substr(got.size() - inflated.unused), "plain");
}

TEST(ScriptServer, CloseAndResetEndTheConnectionTheirOwnWays) {
    struct Case {
        bool reset;
        int error;  // what the client's next read says
    };
    // close gives the client an orderly end of stream, recv returning 0; reset makes the next read
    // fail with ECONNRESET.
    for (Case c : {Case{false, 0}, Case{true, ECONNRESET}}) {
        SCOPED_TRACE(c.reset ? "reset" : "close");
        ScriptServer game;
        game.expect("x");
        c.reset ? game.reset() : game.close();
        game.start();
        int fd = game.connect_client();
        write_all(fd, "x");
        EXPECT_TRUE(game.wait_finished());
        pollfd pfd{fd, POLLIN, 0};
        // Waiting for the end to arrive keeps the recv result from depending on timing.
        ASSERT_EQ(poll(&pfd, 1, 10000), 1);
        char byte;
        ssize_t n = recv(fd, &byte, 1, 0);
        EXPECT_EQ(n, c.error == 0 ? 0 : -1);
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error);
        }
        close(fd);
    }
}

TEST(ScriptServer, AServerThatStopsReadingBacksUpTheDoorsSends) {
    ScriptServer game(4096);
    game.stop_reading().wait_go();
    game.start();
    int fd = game.connect_client();
    std::string block(65536, 'z');
    size_t sent = 0;
    // The loop stops once send fails; expecting EAGAIN shows the client's sends fail rather than
    // block once the buffers are full.
    for (int i = 0; i < 10000; ++i) {  // far more than any socket buffer holds
        ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n < 0) break;
        sent += static_cast<size_t>(n);
    }
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(sent, 10000u * block.size());
    // go() releases the script held at wait_go; because the server stopped reading, nothing was
    // recorded.
    game.go();
    EXPECT_TRUE(game.wait_finished());
    close(fd);
    EXPECT_EQ(game.failure(), "");
    EXPECT_EQ(game.received(), "");
}

TEST(ScriptServer, WaitGoHoldsTheScriptUntilTheTestSaysSo) {
    ScriptServer game;
    game.send("first").wait_go().send("second");
    game.start();
    int fd = game.connect_client();
    EXPECT_EQ(read_some(fd, 5), "first");
    write_all(fd, "seen");
    // wait_received syncs with the server having read "seen" while held, and wait_finished(0)
    // checks, without waiting, that the script has not ended.
    EXPECT_TRUE(game.wait_received("seen"));
    EXPECT_FALSE(game.wait_finished(0));
    game.go();
    EXPECT_EQ(read_some(fd, 6), "second");
    EXPECT_TRUE(game.wait_finished());
    close(fd);
}

TEST(ScriptServer, AcceptNextServesASecondVisit) {
    ScriptServer game;
    // accept_next ends the first connection, and the steps after it serve the next client to
    // connect.
    game.expect("one").accept_next().send("again");
    game.start();
    int first = game.connect_client();
    write_all(first, "one");
    EXPECT_EQ(read_some(first, 1), "");  // closed by the server
    int second = game.connect_client();
    EXPECT_EQ(read_some(second, 5), "again");
    EXPECT_TRUE(game.wait_finished());
    close(first);
    close(second);
}
