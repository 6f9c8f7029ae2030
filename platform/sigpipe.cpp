#include "platform/sigpipe.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

void pass_over(int /*signal*/) {}

// Built at compile time (constinit makes sure of it), so it is in place
// before any start-up code runs and costs nothing to prepare.
constinit const struct sigaction pass_over_sigpipe = []() noexcept {
    struct sigaction action = {};
    action.sa_handler = pass_over;
    action.sa_flags = SA_RESTART;
    return action;
}();

// Runs before main, so no SIGPIPE can end the process before its lines are
// tried, and an inherited "ignore" cannot hide a broken pipe either.
__attribute__((constructor)) void catch_sigpipe_from_start()
{
    sigaction(SIGPIPE, &pass_over_sigpipe, nullptr);
}

}  // namespace

void end_by_sigpipe()
{
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);
    // A blocked SIGPIPE would stay pending and let the process carry on.
    sigset_t sigpipe_only;
    sigemptyset(&sigpipe_only);
    sigaddset(&sigpipe_only, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &sigpipe_only, nullptr);
    raise(SIGPIPE);
    // raise() delivers an unblocked signal before it returns; this only keeps
    // the promise never to return should the kernel think otherwise.
    _exit(EXIT_FAILURE);
}
