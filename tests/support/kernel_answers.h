#pragma once

// The real hiya under ptrace, its writes and waits on standard output
// answered from a schedule, one answer per call in order, for the sequences
// of answers that the kernel seldom gives to order. Calls past the schedule,
// and every other call, go through to the kernel, except sleeps (a poll of
// no descriptor), which are never made: each returns at once as if its time
// were up, so that no run waits on the clock.

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "support/hiya_process.h"

struct KernelAnswer {
    enum class Kind {
        kThrough,  // the call is made as asked
        kPartial,  // a write is made with only its first `bytes` bytes
        kZero,     // not made; the call returns 0
        kError,    // not made; the call fails with `error`
        kHangUp,   // not made; a poll reports a hang-up and an error, no room
    };
    Kind kind = Kind::kThrough;
    size_t bytes = 0;
    int error = 0;

    std::string name() const;  // "through", "partial 2", "zero", "EINTR", "hang-up", ...
};

using Schedule = std::vector<KernelAnswer>;

std::string describe(const Schedule &schedule);

// One write-family call or wait on standard output, or a sleep, as hiya made
// it. Sleeps are recorded, but take no answer of the schedule.
struct AnsweredCall {
    enum class Kind { kWrite, kWait, kSleep };
    Kind kind = Kind::kWrite;
    std::string name;     // as the system call is called: "write", "poll", "ppoll_time64", ...
    bool polls = false;   // a wait or sleep in a poll, not a select
    std::string bytes;    // a write's bytes, as hiya asked for them to go out
    size_t asked = 0;     // how many bytes those are
    long timeout_ms = -1; // a wait's or sleep's time, in milliseconds; -1 for none
};

struct AnsweredRun {
    std::vector<AnsweredCall> calls;
    size_t other_writes = 0;  // write-family calls on any other descriptor
    std::string ending;       // as HiyaProcess::wait_for_end() says
};

// False, with the reason, where hiya's calls cannot be answered: where the
// tracer knows no registers of the architecture (support/
// system_call_registers.cpp), and under emulation, where it would answer the
// emulator's.
bool can_answer_kernel_calls(std::string &why_not);

AnsweredRun run_with_answers(Launch launch, const Schedule &schedule);

// The moments of a traced run at which a test acts, with hiya stopped there.
struct TracedMoment {
    enum class Kind {
        kWaitEntry,  // a wait on standard output that may sleep (a time other than 0) begins
        kWaitExit,   // and ends
        kWriteExit,  // a write to standard output has its result
    };
    Kind kind = Kind::kWaitEntry;
    long long result = 0;  // a write's: its count, or -errno
};

// hiya run to its end under ptrace with every call made as asked, sleeps
// included, so that a test can change the output itself at the moments that
// decide a race, whatever the scheduler would have done. Returns the ending,
// as HiyaProcess::wait_for_end() says.
std::string run_traced(Launch launch, const std::function<void(const TracedMoment &)> &at);
