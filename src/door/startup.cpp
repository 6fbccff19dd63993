#include "door/startup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/text.h"
#include "play/limits.h"
#include "play/play_loop.h"
#include "terminal/renderer.h"

namespace {

StartupState state = {"", false, 80, 24, false};

const char kUsage[] =
    "TALIVER - a BBS door that plays text multiplayer games (MUDs) on the Internet.\n"
    "\n"
    "The BBS starts it for one telnet caller:\n"
    "\n"
    "  taliver <node folder | DOOR32.SYS path> [server] [/ES]\n"
    "\n"
    "  node folder   the folder holding the caller's DOOR32.SYS (door32.sys);\n"
    "                a path ending in .sys names the drop file itself.\n"
    "                DOOR32.SYS must say comm type 2 (telnet) and give the\n"
    "                caller's socket descriptor, inherited from the BBS.\n"
    "  server        a section of taliver.ini to play at once, without the menu.\n"
    "  /ES or -ES    Spanish texts for the caller.\n"
    "\n"
    "The game servers are listed in taliver.ini beside this program; events go\n"
    "to taliver.log there, and each caller's last choice and command history to\n"
    "the saves folder. Exit code 0 after a visit, 1 for this text or an\n"
    "unusable drop file.\n";

constexpr int kSetupMessageWaitMs = 5000;

bool is_spanish_switch(const char* word) {
    return equals_ignore_case(word, "/ES") || equals_ignore_case(word, "-ES");
}

// Tells the caller that the door cannot play anything here, for up to five
// seconds or until a key.
void show_setup_message() {
    caller_printf("\r\n %s\r\n", caller_text(TextId::SetupBroken));
    wait_key(kSetupMessageWaitMs);
}

// The end of every run that got this far: the caller's screen is cleared
// unless the link is gone. The caller's socket belongs to the BBS and stays
// open.
int end_run() {
    if (!caller_gone()) {
        release_scroll_region();
        caller_printf("\x1b[0m\x1b[2J\x1b[1;1H");
        caller_flush();
    }
    fflush(stdout);
    return 0;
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

const StartupState& startup = state;

void startup_reset() {
    state.exe_folder[0] = '\0';
    state.spanish_texts = false;
    state.screen_width = 80;
    state.screen_height = 24;
    state.scroll_region = false;
}

void startup_set_exe_folder(const char* folder) {
    copy_bounded(state.exe_folder, folder, sizeof state.exe_folder);
}

void startup_set_spanish(bool on) {
    state.spanish_texts = on;
}

void startup_set_screen_size(int width, int height) {
    state.screen_width = width;
    state.screen_height = height;
}

void startup_set_scroll_region(bool works) {
    state.scroll_region = works;
}

int door_main(int argc, char** argv) {
    executable_folder(state.exe_folder, sizeof state.exe_folder);
    ignore_sigpipe();
    catch_hangup_signals();

    const char* path_word = nullptr;
    const char* server_word = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (is_spanish_switch(argv[i])) {
            state.spanish_texts = true;
        } else if (path_word == nullptr) {
            path_word = argv[i];
        } else {
            server_word = argv[i];
        }
    }
    if (path_word == nullptr) {
        print_console("%s", kUsage);
        fflush(stdout);
        return 1;
    }

    limits_start(tick_now());
    const DropFileResult drop = drop_file_load(path_word);
    if (drop.status != DropFileStatus::Ok) return refuse_drop_file(drop, path_word);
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
