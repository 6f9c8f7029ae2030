#include "support/wait_cost.h"

#include <time.h>

#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

long voluntary_switches(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

double cpu_seconds(clockid_t clock)
{
    struct timespec time = {};
    clock_gettime(clock, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

}  // namespace

WaitCost watch_waiting(pid_t pid, std::chrono::milliseconds how_long)
{
    clockid_t clock;
    EXPECT_EQ(clock_getcpuclockid(pid, &clock), 0);
    const double cpu_before = cpu_seconds(clock);
    const long switches_before = voluntary_switches(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(how_long);
    const double watched = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WaitCost cost;
    cost.cpu_share = (cpu_seconds(clock) - cpu_before) / watched;
    cost.wakeups = voluntary_switches(pid) - switches_before;
    return cost;
}

void expect_waits_without_spinning(pid_t pid)
{
    const WaitCost cost = watch_waiting(pid, std::chrono::milliseconds(2000));
    std::cout << "over 2 s of waiting: " << cost.cpu_share * 100 << "% of a processor, " << cost.wakeups
              << " wake-ups\n";
    EXPECT_LT(cost.cpu_share, 0.05);
    // Sleeps of 4, 8, ... 512 ms, then of about a second: a dozen, with room
    // for the wake-ups of a loaded machine.
    EXPECT_LE(cost.wakeups, 30);
}
