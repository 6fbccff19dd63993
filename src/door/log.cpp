#include "door/log.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "door/drop_file.h"
#include "door/server_list.h"
#include "door/startup.h"
#include "platform/files.h"
#include "platform/text.h"

static_assert(sizeof "taliver.log" <= kShortNameRoom, "the log's name fits beside the executable");

namespace {

LogBudget budget;

// Writes one line from a format and its arguments (log_line's work).
void write_line(const char* format, va_list arguments) {
    time_t now = time(nullptr);
    char path[kFilePathSize];
    format_bounded(path, sizeof path, "%staliver.log", startup.exe_folder);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;

    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    char prefix[160];
    format_bounded(prefix, sizeof prefix, "%s node %d %s: ", stamp, drop_file.node_number,
                   drop_file.caller_alias);

    // The message has no length limit: a long one gets a buffer of its own.
    char small[2048];
    char* line = small;
    size_t prefix_length = strnlen(prefix, sizeof prefix);
    va_list args;
    va_copy(args, arguments);
    int message_length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (message_length < 0) message_length = 0;
    size_t total = prefix_length + static_cast<size_t>(message_length) + 1;
    if (total + 1 > sizeof small) {
        line = static_cast<char*>(malloc(total + 1));
        if (line == nullptr) {
            close(fd);
            return;
        }
    }
    memcpy(line, prefix, prefix_length);
    va_copy(args, arguments);
    vsnprintf(line + prefix_length, static_cast<size_t>(message_length) + 1, format, args);
    va_end(args);
    for (size_t i = 0; i + 1 < total; ++i) {
        if (static_cast<unsigned char>(line[i]) < 32) line[i] = '?';
    }
    line[total - 1] = '\n';

    size_t done = 0;
    while (done < total) {
        ssize_t n = write(fd, line + done, total - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (line != small) free(line);
}

// Writes a counted line while the count is below bound; the line that
// reaches the bound is followed by the notice that the rest are dropped.
void write_counted(int* count, int bound, const char* what, const char* format, va_list arguments) {
    if (*count >= bound) return;
    write_line(format, arguments);
    if (++*count == bound) {
        log_line("log: %d %s this visit; the rest of them are dropped until it ends", bound, what);
    }
}

}  // namespace

const LogBudget& log_budget = budget;

void log_line(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write_line(format, arguments);
    va_end(arguments);
}

void log_game_line(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write_counted(&budget.game_lines, kGameLogLines, "lines about the game", format, arguments);
    va_end(arguments);
}

void log_trace(const char* format, ...) {
    if (!server_list.debug_log) return;
    va_list arguments;
    va_start(arguments, format);
    write_counted(&budget.trace_lines, kTraceLogLines, "Debug trace lines", format, arguments);
    va_end(arguments);
}

void log_budget_reset() {
    budget = LogBudget{};
}
