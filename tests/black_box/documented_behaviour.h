#pragma once

// What docs/behaviour.md says hiya does when the kernel answers its writes
// and waits on standard output as a schedule says: written from that text,
// not from the program's code, so that the two can be held against each other.

#include <string>
#include <vector>

#include "support/kernel_answers.h"

enum class OutputKind { kRegularFile, kBlockingPipe, kNonBlockingPipe };

struct Outcome {
    std::string arrives;             // at the output, byte for byte
    std::string ending;              // "exit 0", "signal SIGPIPE", ...
    std::vector<std::string> calls;  // "write 20\n", "wait in poll 1024 ms", "sleep 4 ms", ...

    bool operator==(const Outcome &) const = default;
};

// On an output that always has room, so that every call let through is
// made whole at once.
Outcome documented_outcome(OutputKind output, const Schedule &schedule);

std::string describe(const Outcome &outcome);
