#pragma once

#include <string>
#include <vector>

#include "support/hiya_process.h"

// One system call of hiya's, as its tracer printed it.
struct SystemCall {
    std::string name;
    std::string arguments;  // between the parentheses
    std::string result;     // after " = ": "5", "-1 EPIPE (Broken pipe)", ...
    std::string line;
};

struct Trace {
    std::vector<SystemCall> calls;  // from the first after exec on
    std::string ending;             // as HiyaProcess::wait_for_end() says
    std::string standard_error;
};

// hiya's own system calls are seen by strace natively and by the emulator's
// own -strace log under emulation. False, with the reason, where neither is.
bool can_trace(std::string &why_not);

// Runs hiya to its end under the tracer; `strace_options` go to strace
// (fault injection, say), which only a native run can take.
Trace trace(Launch launch, const std::vector<std::string> &strace_options = {});

// Whether the tracer shows the bytes that a write carried (strace does).
bool trace_shows_bytes();

// The write-family calls on standard output, in order.
std::vector<SystemCall> write_requests(const Trace &trace);

// The bytes a write-family call carried, from the strings strace shows.
std::string carried_bytes(const SystemCall &call);
