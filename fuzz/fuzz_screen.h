// Shared pieces of the two stream targets, which both drive a whole visit
// and render the screen after their blocks: the caller on its link, and the
// checks that every render must pass.
//
// Header-only, like fuzz_support.h.
#pragma once

#include <string.h>

#include "caller/caller_link.h"
#include "caller/caller_output.h"
#include "door/drop_file.h"
#include "door/startup.h"
#include "fuzz_support.h"
#include "input/line_editor.h"
#include "terminal/renderer.h"

// The caller "fuzz" on the door's end of the caller's link, nothing queued.
inline void fuzz_set_caller(int door_caller) {
    DropFile caller{};
    caller.caller_socket = door_caller;
    strcpy(caller.caller_alias, "fuzz");
    drop_file_set(caller);
    caller_link_use_socket(door_caller);
    caller_output_reset();
}

// After a render everything is sent, nothing more is asked for, and the
// cursor stays on the input line after the two columns of its marker.
inline void fuzz_check_render() {
    FUZZ_CHECK(!render_requests.screen_dirty && !render_requests.full_redraw);
    FUZZ_CHECK(caller_output.output_length == 0);
    FUZZ_CHECK(!caller_gone());
    if (!line_editor.quit_pending) {
        const int column = line_editor.input_cursor - line_editor.input_scroll;
        FUZZ_CHECK(line_editor.input_scroll >= 0);
        FUZZ_CHECK(column >= 0 && column <= startup.screen_width - 3);
    }
}
