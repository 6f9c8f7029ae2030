#include "support/system_call_registers.h"

#include <elf.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>

#include <cstdint>

namespace system_call_registers {

namespace {

// The general registers as the kernel's NT_PRSTATUS regset has them.
template <typename Registers>
bool read_registers(pid_t pid, Registers &registers)
{
    struct iovec io = {&registers, sizeof registers};
    return ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &io) == 0;
}

template <typename Registers>
bool write_registers(pid_t pid, Registers &registers)
{
    struct iovec io = {&registers, sizeof registers};
    return ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &io) == 0;
}

// Reads the registers, changes them, writes them back.
template <typename Registers, typename Change>
bool change_registers(pid_t pid, Change change)
{
    Registers registers = {};
    if (!read_registers(pid, registers))
        return false;
    change(registers);
    return write_registers(pid, registers);
}

}  // namespace

#if defined(__mips__) && _MIPS_SIM == _ABIO32

bool complete_arguments(pid_t pid, __ptrace_syscall_info &info)
{
    // The fifth and sixth, 16 bytes above the stack pointer, past the four
    // words kept for the first four.
    std::uint32_t on_stack[2] = {};
    struct iovec local = {on_stack, sizeof on_stack};
    struct iovec remote = {reinterpret_cast<void *>(info.stack_pointer + 16), sizeof on_stack};
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof on_stack))
        return false;
    info.entry.args[4] = on_stack[0];
    info.entry.args[5] = on_stack[1];
    return true;
}

#else

bool complete_arguments(pid_t, __ptrace_syscall_info &) { return true; }

#endif

#if defined(__x86_64__)

// x86-64: the arguments in rdi, rsi, rdx, r10, r8, r9, the result in rax;
// the number in orig_rax, which -1 makes no call.
const char *architecture() { return "x86-64"; }

bool set_third_argument(pid_t pid, unsigned long value)
{
    return change_registers<user_regs_struct>(pid, [&](user_regs_struct &r) { r.rdx = value; });
}

bool skip_call(pid_t pid)
{
    return change_registers<user_regs_struct>(pid, [](user_regs_struct &r) { r.orig_rax = -1ULL; });
}

bool set_result(pid_t pid, long value, int error)
{
    return change_registers<user_regs_struct>(
        pid, [&](user_regs_struct &r) { r.rax = static_cast<unsigned long long>(error != 0 ? -error : value); });
}

#elif defined(__i386__)

// i386: the arguments in ebx, ecx, edx, esi, edi, ebp, the result in eax;
// the number in orig_eax, which -1 makes no call.
const char *architecture() { return "i386"; }

bool set_third_argument(pid_t pid, unsigned long value)
{
    return change_registers<user_regs_struct>(pid, [&](user_regs_struct &r) { r.edx = static_cast<long>(value); });
}

bool skip_call(pid_t pid)
{
    return change_registers<user_regs_struct>(pid, [](user_regs_struct &r) { r.orig_eax = -1; });
}

bool set_result(pid_t pid, long value, int error)
{
    return change_registers<user_regs_struct>(pid, [&](user_regs_struct &r) { r.eax = error != 0 ? -error : value; });
}

#elif defined(__aarch64__)

// arm64: x0 to x5, the result in x0; the number, in x8, is changed only
// through the NT_ARM_SYSTEM_CALL regset, where -1 makes no call.
struct Arm64Registers {
    unsigned long x[31], sp, pc, pstate;
};

const char *architecture() { return "arm64"; }

bool set_third_argument(pid_t pid, unsigned long value)
{
    return change_registers<Arm64Registers>(pid, [&](Arm64Registers &r) { r.x[2] = value; });
}

bool skip_call(pid_t pid)
{
    int number = -1;
    struct iovec io = {&number, sizeof number};
    return ptrace(PTRACE_SETREGSET, pid, NT_ARM_SYSTEM_CALL, &io) == 0;
}

bool set_result(pid_t pid, long value, int error)
{
    return change_registers<Arm64Registers>(
        pid, [&](Arm64Registers &r) { r.x[0] = static_cast<unsigned long>(error != 0 ? -error : value); });
}

#elif defined(__arm__)

// arm (EABI): r0 to r5, the result in r0; the number, in r7, is changed
// only by PTRACE_SET_SYSCALL, where -1 makes no call.
struct ArmRegisters {
    unsigned long r[16], cpsr, orig_r0;
};

constexpr int kSetSystemCall = 23;  // PTRACE_SET_SYSCALL

const char *architecture() { return "arm"; }

bool set_third_argument(pid_t pid, unsigned long value)
{
    return change_registers<ArmRegisters>(pid, [&](ArmRegisters &r) { r.r[2] = value; });
}

bool skip_call(pid_t pid)
{
    return ptrace(static_cast<__ptrace_request>(kSetSystemCall), pid, nullptr, -1L) == 0;
}

bool set_result(pid_t pid, long value, int error)
{
    return change_registers<ArmRegisters>(
        pid, [&](ArmRegisters &r) { r.r[0] = static_cast<unsigned long>(error != 0 ? -error : value); });
}

#elif defined(__mips__)

// mips (o32 and n64 alike): the number in v0, which -1 makes no call; the
// arguments from a0; the result in v0, with a3 saying whether it is an
// error, its number then positive. PTRACE_GETREGS gives 64-bit registers
// for both ABIs, and its PTRACE_SETREGS takes a changed v0 as the number.
struct MipsRegisters {
    std::uint64_t r[32], lo, hi, epc, badvaddr, status, cause;
};
constexpr int kV0 = 2, kA2 = 6, kA3 = 7;

const char *architecture() { return "mips"; }

bool read_registers(pid_t pid, MipsRegisters &registers) { return ptrace(PTRACE_GETREGS, pid, nullptr, &registers) == 0; }

bool write_registers(pid_t pid, MipsRegisters &registers) { return ptrace(PTRACE_SETREGS, pid, nullptr, &registers) == 0; }

bool set_third_argument(pid_t pid, unsigned long value)
{
    return change_registers<MipsRegisters>(pid, [&](MipsRegisters &r) { r.r[kA2] = value; });
}

bool skip_call(pid_t pid)
{
    return change_registers<MipsRegisters>(pid, [](MipsRegisters &r) { r.r[kV0] = static_cast<std::uint64_t>(-1); });
}

bool set_result(pid_t pid, long value, int error)
{
    return change_registers<MipsRegisters>(pid, [&](MipsRegisters &r) {
        r.r[kV0] = static_cast<std::uint64_t>(error != 0 ? error : value);
        r.r[kA3] = error != 0 ? 1 : 0;
    });
}

#elif defined(__powerpc64__)

// ppc64: the number in r0, which -1 makes no call (the kernel then puts
// -ENOSYS in r3); the arguments in r3 to r8, the first of them kept in
// orig_gpr3 since r3 takes the result. From sc an error is its positive
// number in r3 with CR0's summary-overflow bit set; from scv (trap 0x3000)
// it is negated, as on most.
struct PowerRegisters {
    unsigned long gpr[32], nip, msr, orig_gpr3, ctr, link, xer, ccr, softe, trap, dar, dsisr, result;
};
constexpr unsigned long kSummaryOverflow = 0x10000000;  // CR0.SO

const char *architecture() { return "ppc64"; }

bool set_third_argument(pid_t pid, unsigned long value)
{
    return change_registers<PowerRegisters>(pid, [&](PowerRegisters &r) { r.gpr[5] = value; });
}

bool skip_call(pid_t pid)
{
    return change_registers<PowerRegisters>(pid, [](PowerRegisters &r) { r.gpr[0] = -1UL; });
}

bool set_result(pid_t pid, long value, int error)
{
    return change_registers<PowerRegisters>(pid, [&](PowerRegisters &r) {
        if ((r.trap & 0xfff0) == 0x3000) {
            r.gpr[3] = static_cast<unsigned long>(error != 0 ? -error : value);
            return;
        }
        r.gpr[3] = static_cast<unsigned long>(error != 0 ? error : value);
        r.ccr = error != 0 ? r.ccr | kSummaryOverflow : r.ccr & ~kSummaryOverflow;
    });
}

#elif defined(__s390x__)

// s390x: at the entry gpr2 holds the number, which -1 makes no call, and
// orig_gpr2 the first argument; the others in gpr3 to gpr7; the result in
// gpr2.
struct S390Registers {
    unsigned long psw_mask, psw_addr, gprs[16];
    unsigned int acrs[16];
    unsigned long orig_gpr2;
};

const char *architecture() { return "s390x"; }

bool set_third_argument(pid_t pid, unsigned long value)
{
    return change_registers<S390Registers>(pid, [&](S390Registers &r) { r.gprs[4] = value; });
}

bool skip_call(pid_t pid)
{
    return change_registers<S390Registers>(pid, [](S390Registers &r) { r.gprs[2] = -1UL; });
}

bool set_result(pid_t pid, long value, int error)
{
    return change_registers<S390Registers>(
        pid, [&](S390Registers &r) { r.gprs[2] = static_cast<unsigned long>(error != 0 ? -error : value); });
}

#elif defined(__riscv) && __riscv_xlen == 64

// riscv64: the number in a7, which -1 makes no call; the arguments from a0,
// the result in a0.
struct RiscvRegisters {
    unsigned long pc, ra, sp, gp, tp, t0, t1, t2, s0, s1, a[8], s2_to_s11[10], t3_to_t6[4];
};

const char *architecture() { return "riscv64"; }

bool set_third_argument(pid_t pid, unsigned long value)
{
    return change_registers<RiscvRegisters>(pid, [&](RiscvRegisters &r) { r.a[2] = value; });
}

bool skip_call(pid_t pid)
{
    return change_registers<RiscvRegisters>(pid, [](RiscvRegisters &r) { r.a[7] = -1UL; });
}

bool set_result(pid_t pid, long value, int error)
{
    return change_registers<RiscvRegisters>(
        pid, [&](RiscvRegisters &r) { r.a[0] = static_cast<unsigned long>(error != 0 ? -error : value); });
}

#else

const char *architecture() { return nullptr; }
bool set_third_argument(pid_t, unsigned long) { return false; }
bool skip_call(pid_t) { return false; }
bool set_result(pid_t, long, int) { return false; }

#endif

}  // namespace system_call_registers
