#include "terminal/render_requests.h"

namespace {

RenderRequests requests = {false, false};

}  // namespace

const RenderRequests& render_requests = requests;

void mark_screen_dirty() {
    requests.screen_dirty = true;
}

void request_full_redraw() {
    requests.full_redraw = true;
}

void render_requests_reset() {
    requests.screen_dirty = false;
    requests.full_redraw = false;
}
