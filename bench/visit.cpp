#include "visit.h"

#include <time.h>

#include "caller/caller_link.h"
#include "caller/caller_output.h"
#include "door/drop_file.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "game/connect.h"
#include "game/game_send.h"
#include "game/gmcp.h"
#include "game/mccp.h"
#include "game/telnet.h"
#include "input/history.h"
#include "input/line_editor.h"
#include "platform/text.h"
#include "terminal/ansi_parser.h"
#include "terminal/renderer.h"
#include "terminal/scrollback.h"

namespace {

constexpr size_t kReceiveBlock = 8192;  // what the play loop reads from the game at most

ServerEntry bench_server() {
    ServerEntry entry{};
    copy_bounded(entry.section, "bench", sizeof entry.section);
    copy_bounded(entry.name, "Benchmark MUD", sizeof entry.name);
    copy_bounded(entry.host, "127.0.0.1", sizeof entry.host);
    entry.port = 4000;
    entry.charset = Charset::Utf8;
    entry.mccp = true;
    entry.gmcp = true;
    return entry;
}

}  // namespace

void bench_visit_setup(int width, int height, int caller_fd) {
    static const ServerEntry server = bench_server();
    startup_reset();
    startup_set_screen_size(width, height);
    server_list_reset();
    set_current_server(&server);
    DropFile caller{};
    caller.caller_socket = caller_fd;
    copy_bounded(caller.caller_alias, "Bencher", sizeof caller.caller_alias);
    drop_file_set(caller);
    caller_link_use_socket(caller_fd);
    caller_output_reset();
    renderer_reset();
    bench_visit_reset();
}

void bench_visit_reset() {
    telnet_reset();
    scrollback_reset();
    ansi_parser_reset();
    vitals_reset();
    history_reset();
    line_editor_reset();
    game_connection_reset();
    render_requests_reset();
    game_gone_set();
}

void bench_feed_blocks(const char* data, size_t length) {
    for (size_t at = 0; at < length; at += kReceiveBlock) {
        const size_t n = length - at < kReceiveBlock ? length - at : kReceiveBlock;
        feed_game_data(data + at, n);
    }
}

void bench_feed_blocks(const std::string& bytes) {
    bench_feed_blocks(bytes.data(), bytes.size());
}

double bench_thread_cpu_seconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}
