// How fast the caller's link takes what the door sends, learnt from the
// kernel's queue for it, so that renders can go out at the link's pace.
//
// The kernel's count of unsent bytes says nothing of what already waits
// beyond it (a modem bridge's or a relay's own buffer, a few kilobytes that
// take seconds at 9600 bit/s). So whenever that queue holds bytes for a
// while, the link is taking all it can, and the bytes that left the queue
// in that time give its rate. They leave in steps when the far end opens
// its window a few kilobytes at a time, so the rate is taken from one step
// to a later one, both met with bytes waiting (the far end was full and
// took all it could in between), never from a part of a step. Before any
// step has measured it, a first guess comes from the far end's first fill:
// what it took at once while the rest waited (or what waited, if more), over
// the time until the kernel's queue ran dry; measured rates then move it as they move any. Every
// step met with bytes waiting says the far end is full again, with about a
// step that it takes before anything sent later. With a rate known, every
// byte sent moves the moment the link will have taken everything, counted at
// three quarters of the rate (a window's bookkeeping makes a measured rate
// come out high, and a link paced at its full rate never drains the far
// end); renders wait for that moment to come near, and each is kept to what
// the link takes in a fraction of a second, so that a typed key's echo never
// queues behind seconds of screen. Links faster than a few hundred kilobits
// a second are left alone: the kernel's queue paces them well enough.
#pragma once

#include <cstdint>

struct CallerPace {
    long rate;                // bytes a second the link was seen to take; 0 until seen
    uint64_t bytes_sent;      // every byte handed to the kernel for the caller
    bool busy;                // the kernel held bytes at the last look
    uint64_t delivered;       // bytes the link had taken at the last look
    bool marked;              // a step was met with bytes waiting, and none ran out since
    uint32_t mark_time;       // when that step was seen
    uint64_t mark_delivered;  // bytes the link had taken then
    long step;                // bytes the last step let through: what the far end holds
    uint32_t clear_at;        // when, at that rate, the link will have taken all sent
    bool guessed;             // rate is only a fill's guess, no step has measured it
    uint64_t settled;         // bytes sent when the kernel last held none
    uint32_t fill_time;       // when the far end was first seen full after that (0: not seen)
    uint64_t fill_absorbed;   // what it took at once then, or what waited, the more
};

// Read-only view; the functions below change it.
extern const CallerPace& caller_pace;

// Bytes handed to the kernel at now.
void pace_sent(uint32_t now, long count);

// One look at the kernel's queue: unsent bytes at now (-1: it cannot say).
void pace_look(uint32_t now, long unsent);

// Whether the link, by its measured rate, still has more than a moment's
// worth of bytes to take. Always false while no slow rate is known.
bool pace_link_busy(uint32_t now);

// The most bytes the next render should send: what the link takes in a
// fraction of a second, but at least an input line's worth. 0 (no limit)
// while no slow rate is known.
long pace_render_budget();

// Nothing sent, no rate known (tests; the door keeps it for the whole run).
void caller_pace_reset();
