#include "door/door_main.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "caller/caller_link.h"
#include "caller/caller_output.h"
#include "caller/hangup_signals.h"
#include "caller/key_decoder.h"
#include "door/caller_folder.h"
#include "door/caller_texts.h"
#include "door/drop_file.h"
#include "door/log.h"
#include "door/screen_probe.h"
#include "door/server_list.h"
#include "door/server_menu.h"
#include "door/startup.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/text.h"
#include "play/limits.h"
#include "play/play_loop.h"
#include "terminal/renderer.h"

namespace {

const char kUsage[] =
    "TALIVER - a BBS door that plays text multiplayer games (MUDs) on the Internet.\n"
    "\n"
    "The BBS starts it for one telnet caller:\n"
    "\n"
    "  taliver <node folder | DOOR32.SYS path> [server] [/ES] [/STDIO | /PORT:n]\n"
    "\n"
    "  node folder   the folder holding the caller's DOOR32.SYS (door32.sys);\n"
    "                a path ending in .sys names the drop file itself.\n"
    "                Without /STDIO or /PORT, DOOR32.SYS must say comm type 2\n"
    "                (or 0) and give the caller's socket descriptor, inherited\n"
    "                from the BBS.\n"
    "  server        a section of taliver.ini to play at once, without the menu.\n"
    "  /ES or -ES    Spanish texts for the caller.\n"
    "  /STDIO        the caller is on standard input and output (a terminal or\n"
    "                pipes), whatever DOOR32.SYS lines 1 and 2 say.\n"
    "  /PORT:n       the caller is reached by connecting to 127.0.0.1 port n.\n"
    "\n"
    "The game servers are listed in taliver.ini beside this program; events go\n"
    "to taliver.log there, and each caller's last choice and command history to\n"
    "the saves folder. Exit code 0 after a visit, 1 for this text or an\n"
    "unusable drop file.\n";

constexpr int kSetupMessageWaitMs = 5000;
constexpr int kPortConnectLimitMs = 5000;  // the BBS's loopback port answers at once
constexpr long kMaxPort = 65535;

// Where the command line says the caller is.
enum class LinkSwitch { None, Stdio, Port };

struct CommandLine {
    const char* path_word = nullptr;
    const char* server_word = nullptr;
    LinkSwitch link = LinkSwitch::None;
    int port = 0;
    const char* bad_switch = nullptr;  // the first switch the door cannot use
};

// A switch in the "/ES" style: "/" or "-" and the name, any case.
bool is_switch(const char* word, const char* name) {
    return (word[0] == '/' || word[0] == '-') && equals_ignore_case(word + 1, name);
}

bool is_port_switch(const char* word) {
    return (word[0] == '/' || word[0] == '-') && starts_with_ignore_case(word + 1, "PORT:");
}

// The port of "/PORT:n": 1 to 65535, digits only; 0 for anything else.
int port_of(const char* word) {
    const char* digits = word + sizeof "/PORT:" - 1;
    long port = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        port = port * 10 + (*c - '0');
        if (port > kMaxPort) return 0;
    }
    return static_cast<int>(port);
}

// Reads every word: switches anywhere, then the path word and the server
// words in order. A second way to the caller is as bad as a bad port.
CommandLine read_command_line(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (is_switch(word, "ES")) {
            startup_set_spanish(true);
        } else if (is_switch(word, "STDIO") || is_port_switch(word)) {
            const bool port = is_port_switch(word);
            if (line.link != LinkSwitch::None || (port && port_of(word) == 0)) {
                if (line.bad_switch == nullptr) line.bad_switch = word;
                continue;
            }
            line.link = port ? LinkSwitch::Port : LinkSwitch::Stdio;
            if (port) line.port = port_of(word);
        } else if (line.path_word == nullptr) {
            line.path_word = word;
        } else {
            line.server_word = word;
        }
    }
    return line;
}

// Tells the caller that the door cannot play anything here, for up to five
// seconds or until a key.
void show_setup_message() {
    caller_printf("\r\n %s\r\n", caller_text(TextId::SetupBroken));
    wait_key(kSetupMessageWaitMs);
}

// The end of every run that got this far: the caller's screen is cleared
// unless the link is gone, and a terminal gets its modes back. The caller's
// socket belongs to the BBS and stays open; a connection the door made
// itself is closed.
int end_run() {
    if (!caller_gone()) {
        release_scroll_region();
        caller_printf("\x1b[0m\x1b[2J\x1b[1;1H");
        caller_flush();
    }
    caller_link_close();
    fflush(stdout);
    return 0;
}

// A run that cannot begin: the log says why, the console line tells the
// BBS (when there is one to write), and the exit code is 1.
int refuse(const char* console_line) {
    if (console_line != nullptr) print_console("TALIVER: %s (see taliver.log)\n", console_line);
    fflush(stdout);
    return 1;
}

// Takes the caller's link the command line names: the socket the drop file
// gave, standard input and output, or the BBS's loopback port. Gives false
// (with the log line written) when it cannot be had.
bool take_caller_link(const CommandLine& line) {
    switch (line.link) {
        case LinkSwitch::None:
            caller_link_use_socket(drop_file.caller_socket);
            return true;
        case LinkSwitch::Stdio: {
            StdioResult result = caller_link_use_stdio();
            if (result == StdioResult::InputUnusable) {
                log_line("/STDIO: standard input is closed or not readable");
            } else if (result == StdioResult::OutputUnusable) {
                log_line("/STDIO: standard output is closed or not writable");
            }
            return result == StdioResult::Ok;
        }
        case LinkSwitch::Port: {
            int fd = connect_loopback(line.port, kPortConnectLimitMs);
            if (fd < 0) {
                log_line("can't connect to 127.0.0.1:%d (error %d)", line.port,
                         descriptor_last_error());
                return false;
            }
            caller_link_use_own_socket(fd);
            return true;
        }
    }
    return false;
}

// A drop file the door cannot use ends the run before anything is sent to
// the caller: the log says why, the console line tells the BBS, and the
// exit code is 1.
int refuse_drop_file(const DropFileResult& result, const char* path_word) {
    if (result.status == DropFileStatus::CantOpen) {
        log_line("can't open %s", result.path);
    } else {
        log_line("%s: not a telnet caller (type %d, socket %ld)", result.path, result.comm_type,
                 result.handle);
    }
    print_console("TALIVER: no usable DOOR32.SYS in %s (see taliver.log)\n", path_word);
    fflush(stdout);
    return 1;
}
}  // namespace

int door_main(int argc, char** argv) {
    char folder[kExeFolderSize];
    executable_folder(folder, sizeof folder);
    startup_set_exe_folder(folder);
    ignore_sigpipe();
    catch_hangup_signals();

    const CommandLine line = read_command_line(argc, argv);
    const char* server_word = line.server_word;
    if (line.path_word == nullptr) {
        print_console("%s", kUsage);
        fflush(stdout);
        return 1;
    }
    if (line.bad_switch != nullptr) {
        log_line("bad switch %s", line.bad_switch);
        char console_line[kFilePathSize];
        format_bounded(console_line, sizeof console_line, "bad switch %s", line.bad_switch);
        return refuse(console_line);
    }

    limits_start(tick_now());
    const DropFileResult drop = drop_file_load(
        line.path_word, line.link == LinkSwitch::None ? DropFileCheck::TelnetSocket
                                                      : DropFileCheck::CallerElsewhere);
    if (drop.status != DropFileStatus::Ok) return refuse_drop_file(drop, line.path_word);
    if (!take_caller_link(line)) {
        // Standard output may be the very thing that failed: no console line.
        if (line.link == LinkSwitch::Stdio) return refuse(nullptr);
        char console_line[64];
        format_bounded(console_line, sizeof console_line, "no caller at 127.0.0.1:%d", line.port);
        return refuse(console_line);
    }
    load_server_list();
    prepare_caller_folder();
    probe_screen_size();
    probe_scroll_region();

    if (server_list.server_count == 0) {
        log_line("no servers in taliver.ini%s", server_word != nullptr ? server_word : "");
        show_setup_message();
    } else if (server_word != nullptr) {
        // A server named by the BBS is played once: no menu, and the
        // caller's remembered choice is left alone.
        const ServerEntry* named = find_server(server_word);
        if (named == nullptr) {
            log_line("no [%s] in taliver.ini", server_word);
            show_setup_message();
        } else {
            set_current_server(named);
            run_play_loop();
        }
    } else {
        show_server_menu();
    }
    return end_run();
}
