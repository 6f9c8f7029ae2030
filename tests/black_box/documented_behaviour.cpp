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

enum class Found { kRoom, kNoRoom, kNothing, kFailed };

enum class Wakeup { kUntold, kRoomAtOnce, kRoom, kNoRoom, kFailed };

constexpr int kLongestWaitMs = 1024;
constexpr int kFirstBackOffMs = 4;

// docs/behaviour.md, "Slow and non-blocking output": how a wait ends, and
// select in place of a poll refused with EINVAL. (On these outputs poll and
// select, let through, always report room.)
Found look(int time_ms, Answers &answers, Outcome &outcome)
{
    const std::string time = std::to_string(time_ms) + " ms";
    outcome.calls.push_back("wait in poll " + time);
    KernelAnswer answer = answers.next();
    if (answer.kind == KernelAnswer::Kind::kError && answer.error == EINVAL) {
        outcome.calls.push_back("wait in select " + time);
        answer = answers.next();
    }
    switch (answer.kind) {
    case KernelAnswer::Kind::kThrough: return Found::kRoom;
    case KernelAnswer::Kind::kZero: return Found::kNothing;
    case KernelAnswer::Kind::kHangUp: return Found::kNoRoom;
    default: return answer.kind == KernelAnswer::Kind::kError && answer.error == EINTR ? Found::kNothing : Found::kFailed;
    }
}

Wakeup after_sleeping(Found found)
{
    switch (found) {
    case Found::kRoom: return Wakeup::kRoom;
    case Found::kNoRoom: return Wakeup::kNoRoom;
    case Found::kNothing: return Wakeup::kUntold;
    default: return Wakeup::kFailed;
    }
}

// docs/behaviour.md, "Slow and non-blocking output": "How it waits", the
// look, the sleep in poll and the back-off before the look.
Wakeup wait_for_room(int back_off_ms, Answers &answers, Outcome &outcome)
{
    if (back_off_ms > 0)
        outcome.calls.push_back("sleep " + std::to_string(back_off_ms) + " ms");
    const Found at_once = look(0, answers, outcome);
    if (at_once == Found::kRoom)
        return Wakeup::kRoomAtOnce;
    if (at_once != Found::kNothing || back_off_ms == kLongestWaitMs)
        return after_sleeping(at_once);
    return after_sleeping(look(kLongestWaitMs - back_off_ms, answers, outcome));
}

// docs/behaviour.md, "Slow and non-blocking output" and "Broken pipes and
// signals": one line's writes, which would-blocks are waited out, and when
// the sleeps start over.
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
            if (last_wakeup != Wakeup::kRoomAtOnce)
                back_off_ms = 0;
            else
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

// docs/behaviour.md, "Exit status" and "Broken pipes and signals": both
// lines in order, the status, and the SIGPIPE ending.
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
