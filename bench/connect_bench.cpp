// The fast fallback in real time: a game whose name gives ::1 first, where
// nothing ever answers, and 127.0.0.1 second, where the game listens. The
// door starts 127.0.0.1 250 ms after ::1 and should be in the game soon
// after, not after the first address's 20 seconds.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "game/connect.h"
#include "game/game_addresses.h"
#include "game/game_connection.h"
#include "platform/clock.h"
#include "play/limits.h"
#include "visit.h"

namespace {

// A listener on the loopback address of the family, on a port the kernel
// picks, added to the list. With silent set it drops every packet, SYNs
// included, so a connect to it stays in progress. -1 when it cannot be made.
int loopback_listener(int family, bool silent, GameAddressList* list) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    }
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sock_filter drop_everything[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    sock_fprog program{1, drop_everything};
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (silent && setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) ||
        listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    game_addresses_add(list, reinterpret_cast<sockaddr*>(&address), length);
    return fd;
}

void BM_FastFallback(benchmark::State& state) {
    int caller[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller) != 0) {
        state.SkipWithError("no socket pair for the caller");
        return;
    }
    bench_visit_setup(80, 24, caller[0]);
    limits_start(tick_now());  // the idle limit counts from here
    GameAddressList addresses{};
    const int silent = loopback_listener(AF_INET6, true, &addresses);
    const int game = loopback_listener(AF_INET, false, &addresses);
    if (silent < 0 || game < 0) {
        state.SkipWithError("no ::1 or 127.0.0.1 to listen on");
    } else {
        for (auto _ : state) {
            if (connect_to_addresses(addresses) != ConnectResult::Connected) {
                state.SkipWithError("the game was not reached");
                break;
            }
            state.PauseTiming();
            game_socket_close();
            const int accepted = accept(game, nullptr, nullptr);
            if (accepted >= 0) close(accepted);
            state.ResumeTiming();
        }
    }
    if (silent >= 0) close(silent);
    if (game >= 0) close(game);
    close(caller[0]);
    close(caller[1]);
}

}  // namespace

BENCHMARK(BM_FastFallback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
