#include "output/sigpipe.h"

#include <signal.h>
#include <unistd.h>

namespace {

void pass_over(int /*signal*/) {}

constexpr int exit_status_of_sigpipe = 128 + SIGPIPE;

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
    // The first process of a PID namespace (a container's entrypoint) is
    // spared signals it has not caught, so raise() returns there. It then
    // exits with the status a shell gives a process that SIGPIPE ended.
    _exit(exit_status_of_sigpipe);
}
