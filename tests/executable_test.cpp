// hiya as a file and as a sequence of system calls.

#include <elf.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hiya_process.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct SystemCall {
    std::string name;
    std::string line;
};

// Runs hiya under strace with standard output on `output` and returns the
// system calls it made after exec, and how it ended.
std::vector<SystemCall> trace(int output, std::string &ending)
{
    char path[] = "/tmp/hiya-trace-XXXXXX";
    close(mkstemp(path));
    Launch launch;
    launch.standard_output = output;
    launch.run_under = {STRACE_EXECUTABLE, "-q", "-o", path};
    HiyaProcess hiya(launch);
    ending = hiya.wait_for_end();
    std::istringstream lines(read_file(path));
    unlink(path);

    std::vector<SystemCall> calls;
    bool after_exec = false;
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find('('));
        // Lines such as "--- SIGPIPE ..." and "+++ exited ..." are no calls.
        if (name.empty() || name.find_first_of(" -+") != std::string::npos)
            continue;
        if (after_exec)
            calls.push_back({name, line});
        after_exec = after_exec || name == "execve";
    }
    return calls;
}

std::vector<std::string> writes_in(const std::vector<SystemCall> &calls)
{
    std::vector<std::string> writes;
    for (const auto &call : calls) {
        if (call.name == "write" || call.name == "writev")
            writes.push_back(call.line);
    }
    return writes;
}

// None of these touch a file, the input, or standard output's settings.
const std::set<std::string> kNeverCalled = {
    "open",  "openat", "openat2", "creat", "read",  "readv",     "pread64", "close", "dup",
    "dup2",  "dup3",   "fcntl",   "ioctl", "lseek", "newfstatat", "fstat",   "poll",  "ppoll"};

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(Executable, IsStaticAndNoSegmentIsBothWritableAndExecutable)
{
    const std::string image = read_file(HIYA_EXECUTABLE);
    ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    image.copy(reinterpret_cast<char *>(&header), sizeof header);
    ASSERT_EQ(std::string(reinterpret_cast<char *>(header.e_ident), SELFMAG), ELFMAG);
    EXPECT_EQ(header.e_type, ET_EXEC);
    EXPECT_EQ(header.e_machine, EM_X86_64);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        ASSERT_LE(header.e_phoff + (i + 1) * sizeof segment, image.size());
        image.copy(reinterpret_cast<char *>(&segment), sizeof segment, header.e_phoff + i * sizeof segment);
        EXPECT_NE(segment.p_type, PT_INTERP) << "asks for a program interpreter";
        EXPECT_NE(segment.p_type, PT_DYNAMIC) << "has dynamic linking information";
        EXPECT_FALSE((segment.p_flags & PF_W) && (segment.p_flags & PF_X)) << "segment " << i;
    }
}

class SystemCalls : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(STRACE_EXECUTABLE).empty())
            GTEST_SKIP() << "strace is not installed";
    }
};

TEST_F(SystemCalls, RunOpensReadsAndClosesNothingAndWritesTwoLines)
{
    Pipe pipe = make_pipe();
    std::string ending;
    const std::vector<SystemCall> calls = trace(pipe.write_end.get(), ending);
    pipe.write_end.reset();
    EXPECT_EQ(read_all(pipe.read_end.get()), "20\nhiya\n");
    EXPECT_EQ(ending, "exit 0");

    for (const auto &call : calls)
        EXPECT_EQ(kNeverCalled.count(call.name), 0U) << call.line;
    const std::vector<std::string> writes = writes_in(calls);
    ASSERT_EQ(writes.size(), 2U);
    EXPECT_EQ(writes[0].rfind("writev(1, [{iov_base=\"20\"", 0), 0U) << writes[0];
    EXPECT_TRUE(ends_with(writes[0], "= 3")) << writes[0];
    EXPECT_EQ(writes[1].rfind("writev(1, [{iov_base=\"hiya\"", 0), 0U) << writes[1];
    EXPECT_TRUE(ends_with(writes[1], "= 5")) << writes[1];

    if (HIYA_LIBC_IS_MUSL) {
        // musl's own start-up and the SIGPIPE handler, then the lines: no
        // memory mapped, nothing looked up.
        const std::set<std::string> start_up = {"arch_prctl", "set_tid_address", "rt_sigprocmask",
                                                "rt_sigaction"};
        for (const auto &call : calls) {
            if (call.name == "writev")
                break;
            EXPECT_EQ(start_up.count(call.name), 1U) << call.line;
        }
    }
}

TEST_F(SystemCalls, BrokenPipeEndsAfterTheFirstLineIsTried)
{
    Pipe pipe = make_pipe();
    pipe.read_end.reset();
    std::string ending;
    const std::vector<SystemCall> calls = trace(pipe.write_end.get(), ending);
    EXPECT_EQ(ending, "signal SIGPIPE");
    const std::vector<std::string> writes = writes_in(calls);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_TRUE(ends_with(writes[0], "= -1 EPIPE (Broken pipe)")) << writes[0];
}
