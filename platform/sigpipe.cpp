#include "platform/sigpipe.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

void pass_over(int /*signal*/) {}

void set_sigpipe_handler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

// Runs before main, so no SIGPIPE can end the process before its lines are
// tried, and an inherited "ignore" cannot hide a broken pipe either.
__attribute__((constructor)) void catch_sigpipe_from_start()
{
    set_sigpipe_handler(pass_over);
}

}  // namespace

void end_by_sigpipe()
{
    set_sigpipe_handler(SIG_DFL);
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
