// What the rest of the door asks of the renderer: draw soon, or draw the
// whole screen again. Setting a request is all most parts need, so they
// include this and not the renderer.
#pragma once

struct RenderRequests {
    bool screen_dirty;  // something visible changed: render soon
    bool full_redraw;   // clear the caller's screen and send everything again
};

// Read-only view; the functions below and render_screen change it.
extern const RenderRequests& render_requests;

// Something on the caller's screen has changed: the play loop renders at
// its next chance.
void mark_screen_dirty();

// The caller's screen is not to be trusted (a new visit, Ctrl-L): the next
// render clears it and sends every cell.
void request_full_redraw();

// Both requests taken as done (render_screen; tests).
void render_requests_reset();
