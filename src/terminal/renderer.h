// The screen renderer: draws the caller's whole screen (output region,
// status line, input line) and sends only what changed.
#pragma once

// The requests every part of the door makes of the renderer.
struct RenderRequests {
    bool screen_dirty;  // something visible changed: render soon
    bool full_redraw;   // clear the caller's screen and send everything again
};

extern const RenderRequests& render_requests;

void mark_screen_dirty();
void request_full_redraw();
void render_requests_reset();
