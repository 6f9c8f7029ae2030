#pragma once

// The few registers of a stopped system call that the tracer of
// kernel_answers.cpp changes, each in its architecture's own system call
// ABI. The call and its arguments are read the same way everywhere
// (PTRACE_GET_SYSCALL_INFO); only these differ.

#include <sys/ptrace.h>
#include <sys/types.h>

namespace system_call_registers {

// The architecture, where these are known for it; nullptr where not.
const char *architecture();

// At a call's entry: the arguments that PTRACE_GET_SYSCALL_INFO gave, made
// whole where the kernel's answer lacks some (mips o32 keeps the fifth and
// sixth on the user's stack, which a kernel before 6.15 reads from the
// tracer's); false where they cannot be read.
bool complete_arguments(pid_t pid, __ptrace_syscall_info &info);

// At a call's entry or exit: its third argument (a write's count).
bool set_third_argument(pid_t pid, unsigned long value);

// At a call's entry: the kernel makes no call, and still stops at its exit.
bool skip_call(pid_t pid);

// At a call's exit: it returns `value`, or fails with `error` where that is
// not 0.
bool set_result(pid_t pid, long value, int error);

}  // namespace system_call_registers
