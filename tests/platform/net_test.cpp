#include "platform/net.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(Net, SendingToAPeerThatHungUpFailsInsteadOfKillingTheProcess) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    EXPECT_EQ(socket_send(pair[0], "x", 1), -1);
    EXPECT_EQ(socket_last_error(), EPIPE);
    close(pair[0]);
}

TEST(Net, AHangUpCountsAsReadableAndReadsAsZero) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[1]);
    EXPECT_GT(socket_wait(pair[0], WaitFor::Read, 1000), 0);
    char byte;
    EXPECT_EQ(socket_recv(pair[0], &byte, 1), 0);
    close(pair[0]);
}

TEST(Net, WaitTwoTellsWhichSocketIsReadable) {
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    ASSERT_EQ(write(b[1], "x", 1), 1);
    bool a_ready = true, b_ready = false;
    EXPECT_EQ(socket_wait_two(a[0], b[0], 1000, &a_ready, &b_ready), 1);
    EXPECT_FALSE(a_ready);
    EXPECT_TRUE(b_ready);
    // A negative descriptor is left out.
    EXPECT_EQ(socket_wait_two(-1, b[0], 1000, &a_ready, &b_ready), 1);
    EXPECT_TRUE(b_ready);
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

TEST(Net, AClosedDescriptorIsAFailure) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    close(pair[0]);
    close(pair[1]);
    EXPECT_LT(socket_wait(pair[0], WaitFor::Read, 10), 0);
    EXPECT_EQ(socket_last_error(), EBADF);
}

TEST(Net, ErrorKinds) {
    EXPECT_TRUE(error_would_block(EAGAIN));
    EXPECT_TRUE(error_would_block(EWOULDBLOCK));
    EXPECT_TRUE(error_interrupted(EINTR));
    EXPECT_FALSE(error_would_block(ECONNRESET));
}

TEST(Net, SendingToAFullBlockingSocketGivesWouldBlockInsteadOfHanging) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    char block[4096] = {};
    long n;
    while ((n = socket_send(pair[0], block, sizeof block)) > 0) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(error_would_block(socket_last_error()));
    // Nothing to read on a blocking socket: the receive does not wait either.
    char byte;
    EXPECT_EQ(socket_recv(pair[0], &byte, 1), -1);
    EXPECT_TRUE(error_would_block(socket_last_error()));
    close(pair[0]);
    close(pair[1]);
}

// What waits for the far end: bytes a socket peer has not read, nothing once
// it has; a terminal answers too; a pipe answers neither request.
TEST(Net, UnsentBytesOfASocketATerminalAndAPipe) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(descriptor_unsent_bytes(pair[0]), 0);
    ASSERT_EQ(socket_send(pair[0], "hello", 5), 5);
    EXPECT_GE(descriptor_unsent_bytes(pair[0]), 5);
    char buffer[8];
    ASSERT_EQ(socket_recv(pair[1], buffer, sizeof buffer), 5);
    EXPECT_EQ(descriptor_unsent_bytes(pair[0]), 0);
    close(pair[0]);
    close(pair[1]);

    int master = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    EXPECT_GE(descriptor_unsent_bytes(terminal), 0);
    close(master);
    close(terminal);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(descriptor_unsent_bytes(pipe_fds[1]), -1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}
