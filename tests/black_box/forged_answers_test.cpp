// hiya when the kernel gives the answers it seldom gives to order: strace
// forges them on the real executable, which is not changed for it.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/hiya_process.h"
#include "support/system_calls.h"

namespace {

const std::string kFirst = "20\n";
const std::string kSecond = "hiya\n";

// The write hiya makes of each request, and any wait it may make: "?"
// lets strace take a call that the architecture lacks (riscv64's strace
// knows no poll).
const std::string kWrites = "write";
const std::string kWaits = "?poll,ppoll";

// The null device keeps nothing, so what arrives there is always empty.
enum class Output { kPipe, kNonBlockingPipe, kNonBlockingFile, kNonBlockingNullDevice, kPipeWithoutReader };

struct ForgedCase {
    std::string name;
    Output output;
    std::vector<std::string> injections;  // strace -e inject=... expressions
    std::string arrives;                  // at the reader, byte for byte
    std::vector<std::string> requests;    // what each write request carried
    std::string ending;
    SigpipeAtStart sigpipe = SigpipeAtStart::kDefault;
};

ForgedCase cut_short(const std::string &line, size_t taken)
{
    const bool first = line == kFirst;
    const std::string rest = line.substr(taken);
    ForgedCase forged{(first ? "first" : "second") + std::string("_line_cut_short_after_") + std::to_string(taken),
                      Output::kPipe,
                      {kWrites + ":retval=" + std::to_string(taken) + ":when=" + (first ? "1" : "2")},
                      first ? rest + kSecond : kFirst + rest,
                      first ? std::vector<std::string>{kFirst, rest, kSecond}
                            : std::vector<std::string>{kFirst, kSecond, rest},
                      "exit 0"};
    return forged;
}

std::vector<ForgedCase> forged_cases()
{
    std::vector<ForgedCase> cases = {
        {"interrupted_once", Output::kPipe, {kWrites + ":error=EINTR:when=1"},
         kFirst + kSecond, {kFirst, kFirst, kSecond}, "exit 0"},
        {"interrupted_three_times_in_a_row", Output::kPipe, {kWrites + ":error=EINTR:when=1..3"},
         kFirst + kSecond, {kFirst, kFirst, kFirst, kFirst, kSecond}, "exit 0"},
        {"second_line_interrupted", Output::kPipe, {kWrites + ":error=EINTR:when=2"},
         kFirst + kSecond, {kFirst, kSecond, kSecond}, "exit 0"},
        {"would_block_on_non_blocking_pipe_is_waited_out", Output::kNonBlockingPipe,
         {kWrites + ":error=EAGAIN:when=1"}, kFirst + kSecond, {kFirst, kFirst, kSecond}, "exit 0"},
        {"would_block_on_blocking_pipe_fails_the_line", Output::kPipe, {kWrites + ":error=EAGAIN:when=1"},
         kSecond, {kFirst, kSecond}, "exit 1"},
        {"would_block_on_file_fails_the_line", Output::kNonBlockingFile, {kWrites + ":error=EAGAIN:when=1"},
         kSecond, {kFirst, kSecond}, "exit 1"},
        {"would_block_on_device_that_is_no_terminal_fails_the_line", Output::kNonBlockingNullDevice,
         {kWrites + ":error=EAGAIN:when=1"}, "", {kFirst, kSecond}, "exit 1"},
        {"wait_interrupted", Output::kNonBlockingPipe,
         {kWrites + ":error=EAGAIN:when=1", kWaits + ":error=EINTR:when=1"},
         kFirst + kSecond, {kFirst, kFirst, kSecond}, "exit 0"},
        {"wait_failed", Output::kNonBlockingPipe,
         {kWrites + ":error=EAGAIN:when=1", kWaits + ":error=ENOMEM:when=1"},
         kSecond, {kFirst, kSecond}, "exit 1"},
        {"zero_bytes_taken", Output::kPipe, {kWrites + ":retval=0:when=1"},
         kSecond, {kFirst, kSecond}, "exit 1"},
        {"io_error_on_first_line", Output::kPipe, {kWrites + ":error=EIO:when=1"},
         kSecond, {kFirst, kSecond}, "exit 1"},
        {"no_space_for_second_line", Output::kPipe, {kWrites + ":error=ENOSPC:when=2"},
         kFirst, {kFirst, kSecond}, "exit 1"},
        {"broken_pipe_on_first_line", Output::kPipe, {kWrites + ":error=EPIPE:when=1"},
         "", {kFirst}, "signal SIGPIPE"},
        {"broken_pipe_on_second_line", Output::kPipe, {kWrites + ":error=EPIPE:when=2"},
         kFirst, {kFirst, kSecond}, "signal SIGPIPE"},
        {"sigpipe_handler_refused", Output::kPipe, {"rt_sigaction:error=EINVAL:when=1"},
         kFirst + kSecond, {kFirst, kSecond}, "exit 0"},
        {"sigpipe_handler_refused_and_sigpipe_ignored_at_start", Output::kPipeWithoutReader,
         {"rt_sigaction:error=EINVAL:when=1"}, "", {kFirst}, "signal SIGPIPE", SigpipeAtStart::kIgnored},
    };
    for (size_t taken = 1; taken < kFirst.size(); ++taken)
        cases.push_back(cut_short(kFirst, taken));
    for (size_t taken = 1; taken < kSecond.size(); ++taken)
        cases.push_back(cut_short(kSecond, taken));
    return cases;
}

// Standard output for one case, and what reached it once hiya has ended.
class CaseOutput {
public:
    explicit CaseOutput(Output kind) : kind_(kind)
    {
        if (kind == Output::kNonBlockingFile) {
            file_ = make_unnamed_file();
            EXPECT_EQ(fcntl(file_.get(), F_SETFL, O_NONBLOCK), 0);
            return;
        }
        if (kind == Output::kNonBlockingNullDevice) {
            file_ = Descriptor(open("/dev/null", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            return;
        }
        pipe_ = make_pipe(kind == Output::kNonBlockingPipe ? O_NONBLOCK : 0);
        if (kind == Output::kPipeWithoutReader)
            pipe_.read_end.reset();
    }

    int hiya_end() const { return file_.get() >= 0 ? file_.get() : pipe_.write_end.get(); }

    void release_hiya_end() { pipe_.write_end.reset(); }

    std::string arrived()
    {
        if (file_.get() >= 0)
            return file_contents(file_.get());
        return pipe_.read_end.get() < 0 ? "" : read_all(pipe_.read_end.get());
    }

private:
    Output kind_;
    Pipe pipe_;
    Descriptor file_;
};

class ForgedAnswer : public testing::TestWithParam<ForgedCase> {
protected:
    void SetUp() override
    {
        if (hiya_is_emulated())
            GTEST_SKIP() << "strace would forge the emulator's system calls, not hiya's";
        std::string why_not;
        if (!can_trace(why_not))
            GTEST_SKIP() << why_not;
    }
};

TEST_P(ForgedAnswer, LinesAndEndingAreAsAUserExpects)
{
    const ForgedCase &forged = GetParam();
    CaseOutput output(forged.output);
    Launch launch;
    launch.standard_output = output.hiya_end();
    launch.sigpipe = forged.sigpipe;
    std::vector<std::string> options;
    for (const auto &injection : forged.injections) {
        options.push_back("-e");
        options.push_back("inject=" + injection);
    }
    const Trace run = trace(launch, options);
    output.release_hiya_end();

    EXPECT_EQ(output.arrived(), forged.arrives);
    EXPECT_EQ(run.ending, forged.ending);
    EXPECT_EQ(run.standard_error, "");
    std::vector<std::string> requests;
    for (const auto &call : write_requests(run))
        requests.push_back(carried_bytes(call));
    EXPECT_EQ(requests, forged.requests);
}

INSTANTIATE_TEST_SUITE_P(Faults, ForgedAnswer, testing::ValuesIn(forged_cases()), case_name<ForgedCase>);

}  // namespace
