#pragma once

#include <sys/types.h>

#include <chrono>

// What a process spent while a test watched it wait.
struct WaitCost {
    double cpu_share = 0;  // of a processor, over the time watched
    long wakeups = 0;      // times it went to sleep of its own accord and woke
};

// Watches a running process for `how_long`.
WaitCost watch_waiting(pid_t pid, std::chrono::milliseconds how_long);

// Over two seconds of an output that stays full: a process that waits well
// uses a sliver of a processor and wakes a few times, then about once a
// second. Prints the figures and fails the test otherwise.
void expect_waits_without_spinning(pid_t pid);

// A test of waiting makes its full output afresh for each try: on a slow
// machine the kernel may yet move a little of what filled it on, making
// room before one of hiya's writes. A set-up that did not hold three times
// running is skipped with its reason, since hiya did nothing wrong.
constexpr int kSetUpTries = 3;
