#include "documented_behaviour.h"

#include <errno.h>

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

enum class Wakeup { kRoom, kRoomUnknown, kFailed };

// "A would-block is waited out when standard output was handed over in
// non-blocking mode and is a pipe, socket or terminal ... in poll, or, where
// poll is refused with EINVAL, in select; an interrupted wait is made again;
// a wait that fails otherwise fails the line. select cannot tell room from
// an error, so each of its wake-ups counts as one without room." (On these
// outputs poll, let through, always reports room.)
Wakeup wait_for_room(Answers &answers, Outcome &outcome)
{
    bool in_select = false;
    for (;;) {
        outcome.calls.push_back(in_select ? "wait in select" : "wait in poll");
        const KernelAnswer answer = answers.next();
        if (answer.kind == KernelAnswer::Kind::kThrough)
            return in_select ? Wakeup::kRoomUnknown : Wakeup::kRoom;
        if (answer.kind == KernelAnswer::Kind::kError && answer.error == EINTR)
            continue;
        if (!in_select && answer.kind == KernelAnswer::Kind::kError && answer.error == EINVAL) {
            in_select = true;
            continue;
        }
        return Wakeup::kFailed;
    }
}

// "A write cut short goes on with the rest; a write interrupted by a signal
// is repeated; a write that takes no bytes and names no error is an I/O
// error; a broken pipe ends hiya by SIGPIPE; any other failure fails the
// line, and the next one is tried. After a wait that ends without room, a
// write that would block too fails the line; hiya waits again only after a
// byte has gone out."
LineEnd write_line(OutputKind output, std::string rest, Answers &answers, Outcome &outcome)
{
    bool woke_without_room = false;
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
            woke_without_room = false;
            continue;
        case KernelAnswer::Kind::kZero:
            return LineEnd::kFailed;
        case KernelAnswer::Kind::kError:
            break;
        }
        if (answer.error == EINTR)
            continue;
        if (answer.error == EPIPE)
            return LineEnd::kBrokenPipe;
        if (answer.error == EAGAIN && output == OutputKind::kNonBlockingPipe && !woke_without_room) {
            const Wakeup wakeup = wait_for_room(answers, outcome);
            if (wakeup != Wakeup::kFailed) {
                woke_without_room = wakeup == Wakeup::kRoomUnknown;
                continue;
            }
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
