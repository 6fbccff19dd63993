#include "caller/hangup_signals.h"

#include <signal.h>
#include <string.h>

#include "caller/caller_output.h"

namespace {

void on_hangup_signal(int) {
    set_caller_gone();
}

}  // namespace

void catch_hangup_signals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_hangup_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
