#include "door/startup.h"

#include "platform/text.h"

namespace {

StartupState state = {"", false, 80, 24, false};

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
