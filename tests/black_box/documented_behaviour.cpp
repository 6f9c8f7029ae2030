#include "documented_behaviour.h"

#include <errno.h>

#include <algorithm>

namespace {

const char *const kLines[] = {"20\n", "hiya\n"};

class Answers {
public:
    explicit Answers(const Schedule &schedule) : schedule_(schedule) {}

    KernelAnswer next() { return next_ < schedule_.size() ? schedule_[next_++] : KernelAnswer{}; }

private:
    const Schedule &schedule_;
    size_t next_ = 0;
};

enum class LineEnd { kWritten, kFailed, kBrokenPipe };

enum class Wakeup { kUntold, kRoom, kNoRoom, kFailed };

constexpr int kLongestWaitMs = 1024;
constexpr int kFirstBackOffMs = 4;

// "A would-block is waited out when standard output was handed over in
// non-blocking mode and is a pipe, socket or terminal: in poll, for at most
// 1024 ms ... Once a wait has woken as if there were room and the write still
// would block, each wait first sleeps, without the descriptor, 4 ms, then
// twice as long each time up to 1024 ms, and polls for the rest of its
// 1024 ms ... Where poll is refused with EINVAL it waits in select instead,
// for the same time; select cannot tell room from a hang-up or an error, so
// its wake-up counts as room. A wait that times out or is interrupted is
// followed by the write again; a wait that fails otherwise fails the line."
// (On these outputs poll and select, let through, always report room.)
Wakeup wait_for_room(int back_off_ms, Answers &answers, Outcome &outcome)
{
    const std::string time = std::to_string(kLongestWaitMs - back_off_ms) + " ms";
    if (back_off_ms > 0)
        outcome.calls.push_back("sleep " + std::to_string(back_off_ms) + " ms");
    outcome.calls.push_back("wait in poll " + time);
    KernelAnswer answer = answers.next();
    const bool refused = answer.kind == KernelAnswer::Kind::kError && answer.error == EINVAL;
    if (refused) {
        outcome.calls.push_back("wait in select " + time);
        answer = answers.next();
    }
    switch (answer.kind) {
    case KernelAnswer::Kind::kThrough: return Wakeup::kRoom;
    case KernelAnswer::Kind::kZero: return Wakeup::kUntold;
    case KernelAnswer::Kind::kHangUp: return Wakeup::kNoRoom;
    default: return answer.kind == KernelAnswer::Kind::kError && answer.error == EINTR ? Wakeup::kUntold : Wakeup::kFailed;
    }
}

// "A write cut short goes on with the rest; a write interrupted by a signal
// is repeated; a write that takes no bytes and names no error is an I/O
// error; a broken pipe ends hiya by SIGPIPE; any other failure fails the
// line, and the next one is tried. After a wait that poll ends with only a
// hang-up or an error, hiya writes once more; if that write would block too,
// the line fails. A byte that goes out starts the waits over."
LineEnd write_line(OutputKind output, std::string rest, Answers &answers, Outcome &outcome)
{
    Wakeup last_wakeup = Wakeup::kUntold;
    int back_off_ms = 0;
    while (!rest.empty()) {
        outcome.calls.push_back("write " + rest);
        const KernelAnswer answer = answers.next();
        switch (answer.kind) {
        case KernelAnswer::Kind::kThrough:
            outcome.arrives += rest;
            return LineEnd::kWritten;
        case KernelAnswer::Kind::kPartial:
            outcome.arrives += rest.substr(0, answer.bytes);
            rest.erase(0, answer.bytes);
            last_wakeup = Wakeup::kUntold;
            back_off_ms = 0;
            continue;
        case KernelAnswer::Kind::kZero:
            return LineEnd::kFailed;
        default:
            break;
        }
        if (answer.error == EINTR)
            continue;
        if (answer.error == EPIPE)
            return LineEnd::kBrokenPipe;
        if (answer.error == EAGAIN && output == OutputKind::kNonBlockingPipe && last_wakeup != Wakeup::kNoRoom) {
            if (last_wakeup == Wakeup::kRoom)
                back_off_ms = back_off_ms == 0 ? kFirstBackOffMs : std::min(2 * back_off_ms, kLongestWaitMs);
            last_wakeup = wait_for_room(back_off_ms, answers, outcome);
            if (last_wakeup != Wakeup::kFailed)
                continue;
        }
        return LineEnd::kFailed;
    }
    return LineEnd::kWritten;
}

}  // namespace

// "Both lines are tried, in order: status 0 when both were written whole,
// 1 when a line could not be written; a broken pipe ends hiya by SIGPIPE at
// the write that found it, and the other line is not tried."
Outcome documented_outcome(OutputKind output, const Schedule &schedule)
{
    Outcome outcome;
    Answers answers(schedule);
    bool all_written = true;
    for (const char *line : kLines) {
        const LineEnd end = write_line(output, line, answers, outcome);
        if (end == LineEnd::kBrokenPipe) {
            outcome.ending = "signal SIGPIPE";
            return outcome;
        }
        all_written = all_written && end == LineEnd::kWritten;
    }
    outcome.ending = all_written ? "exit 0" : "exit 1";
    return outcome;
}

std::string describe(const Outcome &outcome)
{
    std::string text = "arrives \"" + outcome.arrives + "\", " + outcome.ending + ", calls:";
    for (const auto &call : outcome.calls)
        text += " [" + call + "]";
    std::string escaped;
    for (const char c : text)
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    return escaped;
}
