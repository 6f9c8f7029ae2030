#include "support/kernel_answers.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "support/system_call_registers.h"

std::string KernelAnswer::name() const
{
    switch (kind) {
    case Kind::kThrough: return "through";
    case Kind::kPartial: return "partial " + std::to_string(bytes);
    case Kind::kZero: return "zero";
    case Kind::kError: return strerrorname_np(error);
    case Kind::kHangUp: return "hang-up";
    }
    return "unknown";
}

std::string describe(const Schedule &schedule)
{
    std::string text = "[";
    for (const auto &answer : schedule)
        text += (text.size() > 1 ? ", " : "") + answer.name();
    return text + "]";
}

namespace {

namespace registers = system_call_registers;

// More calls than any sound run makes: past it, hiya is taken to loop.
constexpr size_t kCallLimit = 1000;

constexpr unsigned long long kStandardOutput = STDOUT_FILENO;

bool read_memory(pid_t pid, unsigned long long address, void *into, size_t size)
{
    struct iovec local = {into, size};
    struct iovec remote = {reinterpret_cast<void *>(address), size};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool write_memory(pid_t pid, unsigned long long address, const void *from, size_t size)
{
    struct iovec local = {const_cast<void *>(from), size};
    struct iovec remote = {reinterpret_cast<void *>(address), size};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

std::string read_bytes(pid_t pid, unsigned long long address, size_t size)
{
    std::string bytes(size, '\0');
    if (size > 0 && !read_memory(pid, address, bytes.data(), size))
        ADD_FAILURE() << "cannot read " << size << " bytes of hiya's memory";
    return bytes;
}

// The waits by the name the system call has where this architecture has it
// (-1 where not): the C libraries take poll or ppoll, select, _newselect or
// pselect6, and on 32-bit architectures the 64-bit times' forms.
struct WaitCall {
    long number;
    const char *name;
    bool polls;          // a poll, not a select
    int timeout_at;      // the argument that holds the time
    bool milliseconds;   // an int of milliseconds, not a pointer to a time
    bool microseconds;   // a pointer to a timeval, not to a timespec
    bool time64;         // a pointer to two 64-bit numbers
};

#ifndef SYS_poll
#define SYS_poll -1
#endif
#ifndef SYS_select
#define SYS_select -1
#endif
#ifndef SYS__newselect
#define SYS__newselect -1
#endif
#ifndef SYS_ppoll_time64
#define SYS_ppoll_time64 -1
#endif
#ifndef SYS_pselect6_time64
#define SYS_pselect6_time64 -1
#endif

const WaitCall kWaitCalls[] = {
    {SYS_poll, "poll", true, 2, true, false, false},
    {SYS_ppoll, "ppoll", true, 2, false, false, false},
    {SYS_ppoll_time64, "ppoll_time64", true, 2, false, false, true},
    {SYS_select, "select", false, 4, false, true, false},
    {SYS__newselect, "_newselect", false, 4, false, true, false},
    {SYS_pselect6, "pselect6", false, 4, false, false, false},
    {SYS_pselect6_time64, "pselect6_time64", false, 4, false, false, true},
};

const WaitCall *wait_call(unsigned long long number)
{
    for (const auto &call : kWaitCalls) {
        if (call.number >= 0 && static_cast<unsigned long long>(call.number) == number)
            return &call;
    }
    return nullptr;
}

using Entry = decltype(__ptrace_syscall_info::entry);

// hiya writes each request with a plain write; a writev would not be answered
// and would show as calls that do not match the model.
bool is_write(const Entry &entry) { return entry.nr == SYS_write; }

// A poll of no descriptor only sleeps.
bool is_sleep(const Entry &entry)
{
    const WaitCall *wait = wait_call(entry.nr);
    return wait && wait->polls && entry.args[1] == 0;
}

// The time a wait or sleep was given, in milliseconds; -1 for none, -2 where
// it cannot be read.
long timeout_of(pid_t pid, const Entry &entry, const WaitCall &wait)
{
    const unsigned long long argument = entry.args[wait.timeout_at];
    if (wait.milliseconds)
        return static_cast<int>(argument) < 0 ? -1 : static_cast<int>(argument);
    if (argument == 0)
        return -1;
    long long seconds = 0, fraction = 0;
    if (wait.time64) {
        std::int64_t time[2] = {};
        if (!read_memory(pid, argument, time, sizeof time))
            return -2;
        seconds = time[0], fraction = time[1];
    } else {
        long time[2] = {};
        if (!read_memory(pid, argument, time, sizeof time))
            return -2;
        seconds = time[0], fraction = time[1];
    }
    return static_cast<long>(seconds * 1000 + fraction / (wait.microseconds ? 1000 : 1000000));
}

// Whether a wait watches standard output.
bool watches_standard_output(pid_t pid, const Entry &entry, const WaitCall &wait)
{
    if (wait.polls) {
        struct pollfd first = {};
        return entry.args[1] >= 1 && read_memory(pid, entry.args[0], &first, sizeof first) &&
               first.fd == STDOUT_FILENO;
    }
    unsigned long writable = 0;
    return entry.args[0] > kStandardOutput && entry.args[2] != 0 &&
           read_memory(pid, entry.args[2], &writable, sizeof writable) && (writable >> kStandardOutput & 1U) != 0;
}

// The call at this entry, if it is a write or a wait on standard output.
std::optional<AnsweredCall> answerable_call(pid_t pid, const Entry &entry)
{
    AnsweredCall call;
    if (is_write(entry) && entry.args[0] == kStandardOutput) {
        call.bytes = read_bytes(pid, entry.args[1], entry.args[2]);
        call.asked = call.bytes.size();
        call.name = "write";
        return call;
    }
    const WaitCall *wait = wait_call(entry.nr);
    if (wait && (is_sleep(entry) || watches_standard_output(pid, entry, *wait))) {
        call.kind = is_sleep(entry) ? AnsweredCall::Kind::kSleep : AnsweredCall::Kind::kWait;
        call.timeout_ms = timeout_of(pid, entry, *wait);
        call.name = wait->name;
        call.polls = wait->polls;
        return call;
    }
    return std::nullopt;
}

// One call between its entry and its exit, and what the answer changed.
class CallInProgress {
public:
    CallInProgress(pid_t pid, const Entry &entry, const KernelAnswer &answer) : pid_(pid), entry_(entry), answer_(answer)
    {
        // A partial write: the kernel is handed the first `bytes` bytes of
        // the write, for real; hiya's own count is put back at the exit.
        if (answer.kind == KernelAnswer::Kind::kPartial)
            expect(registers::set_third_argument(pid_, answer.bytes), "cut the write's count");
        if (answer.kind != KernelAnswer::Kind::kThrough && answer.kind != KernelAnswer::Kind::kPartial)
            expect(registers::skip_call(pid_), "skip the call");
    }

    // At the call's exit: the answer's result, and hiya's own arguments back.
    void finish()
    {
        if (answer_.kind == KernelAnswer::Kind::kZero)
            expect(registers::set_result(pid_, 0, 0), "set the result");
        if (answer_.kind == KernelAnswer::Kind::kError)
            expect(registers::set_result(pid_, -1, answer_.error), "set the error");
        if (answer_.kind == KernelAnswer::Kind::kHangUp) {
            // One descriptor ready, the first, with no room among its events.
            struct pollfd first = {};
            read_memory(pid_, entry_.args[0], &first, sizeof first);
            first.revents = POLLHUP | POLLERR;
            write_memory(pid_, entry_.args[0], &first, sizeof first);
            expect(registers::set_result(pid_, 1, 0), "set the result");
        }
        if (answer_.kind == KernelAnswer::Kind::kPartial)
            expect(registers::set_third_argument(pid_, entry_.args[2]), "put the write's count back");
    }

private:
    static void expect(bool done, const char *what)
    {
        if (!done)
            ADD_FAILURE() << "the tracer cannot " << what << " of hiya's call on " << registers::architecture() << ": "
                          << strerror(errno);
    }

    pid_t pid_;
    Entry entry_;
    KernelAnswer answer_;
};

}  // namespace

bool can_answer_kernel_calls(std::string &why_not)
{
    if (hiya_is_emulated()) {
        why_not = "under emulation the tracer would answer the emulator's calls, not hiya's";
        return false;
    }
    if (registers::architecture() == nullptr) {
        why_not = "the tracer that answers hiya's calls knows no system call registers of this architecture";
        return false;
    }
    // A sandbox may forbid tracing altogether.
    const pid_t probe = fork();
    if (probe == 0)
        _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1);
    int status = 0;
    if (probe < 0 || waitpid(probe, &status, 0) != probe || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why_not = "this machine does not let a test trace its child (PTRACE_TRACEME is refused)";
        return false;
    }
    return true;
}

namespace {

// hiya traced from its exec to its end, stopped at each system call's entry
// and exit: `at_stop` is given the call there, and returns false to end the
// run, hiya then killed and reaped as its process goes out of scope.
std::optional<std::string> trace_to_end(Launch launch,
                                        const std::function<bool(pid_t, const __ptrace_syscall_info &)> &at_stop)
{
    launch.traced_by_test = true;
    HiyaProcess hiya(launch);
    const pid_t pid = hiya.pid();
    bool started = false;
    int status = 0;
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int signal_to_deliver = 0;
        if (!started) {
            // The stop at exec, before hiya's first instruction.
            started = true;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info = {};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
                ADD_FAILURE() << "PTRACE_GET_SYSCALL_INFO: " << strerror(errno);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY && !registers::complete_arguments(pid, info))
                ADD_FAILURE() << "cannot read the arguments of hiya's call on its stack: " << strerror(errno);
            if (!at_stop(pid, info))
                return std::nullopt;
        } else {
            signal_to_deliver = WSTOPSIG(status);
        }
        ptrace(PTRACE_SYSCALL, pid, nullptr, signal_to_deliver);
    }
    return hiya.reaped_by_tracer(status);
}

}  // namespace

AnsweredRun run_with_answers(Launch launch, const Schedule &schedule)
{
    AnsweredRun run;
    size_t next_answer = 0;
    std::optional<CallInProgress> in_progress;
    const auto ending = trace_to_end(std::move(launch), [&](pid_t pid, const __ptrace_syscall_info &info) {
        if (info.op == PTRACE_SYSCALL_INFO_EXIT && in_progress) {
            in_progress->finish();
            in_progress.reset();
        } else if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            if (auto call = answerable_call(pid, info.entry)) {
                run.calls.push_back(*call);
                if (call->kind == AnsweredCall::Kind::kSleep)
                    in_progress.emplace(pid, info.entry, KernelAnswer{KernelAnswer::Kind::kZero});
                else if (next_answer < schedule.size())
                    in_progress.emplace(pid, info.entry, schedule[next_answer++]);
            } else if (is_write(info.entry)) {
                ++run.other_writes;
            }
        }
        return run.calls.size() <= kCallLimit;
    });
    run.ending = ending.value_or("still writing after " + std::to_string(kCallLimit) + " calls");
    return run;
}

std::string run_traced(Launch launch, const std::function<void(const TracedMoment &)> &at)
{
    using Kind = TracedMoment::Kind;
    std::optional<Kind> in_progress;  // what the call under way ends as, if the test acts at its end
    const auto ending = trace_to_end(std::move(launch), [&](pid_t pid, const __ptrace_syscall_info &info) {
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            in_progress.reset();
            const auto call = answerable_call(pid, info.entry);
            if (call && call->kind == AnsweredCall::Kind::kWrite) {
                in_progress = Kind::kWriteExit;
            } else if (call && call->kind == AnsweredCall::Kind::kWait && call->timeout_ms != 0) {
                at({Kind::kWaitEntry});
                in_progress = Kind::kWaitExit;
            }
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && in_progress) {
            at({*in_progress, info.exit.rval});
            in_progress.reset();
        }
        return true;
    });
    return *ending;
}
