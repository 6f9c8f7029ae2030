// The line printer on real pipes and descriptors, inside the test process.

#include "output/line_printer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/descriptors.h"

namespace {

// Reads everything in sips with long pauses before each, so a writer that
// finds the pipe full has to wait for room. It is a
// process of its own, so the writer's timer signals never reach it.
class SlowReader {
public:
    explicit SlowReader(Pipe &pipe) : received_(make_unnamed_file())
    {
        pid_ = fork();
        if (pid_ == 0) {
            pipe.write_end.reset();
            _exit(copy_slowly(pipe.read_end.get(), received_.get()) ? 0 : 1);
        }
        EXPECT_GT(pid_, 0) << strerror(errno);
    }

    // Once the writer has closed its end: everything the reader got.
    std::string received()
    {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
        return file_contents(received_.get());
    }

private:
    static bool copy_slowly(int from, int to)
    {
        char buffer[65536];
        const struct timespec pause = {0, 5000000};
        for (;;) {
            nanosleep(&pause, nullptr);
            const ssize_t count = read(from, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return count == 0;
            if (write(to, buffer, static_cast<size_t>(count)) != count)
                return false;
        }
    }

    Descriptor received_;
    pid_t pid_ = -1;
};

std::atomic<int> alarms{0};
void count_alarm(int) { ++alarms; }

// A pipe that another writer filled, so that the line has to wait for room.
size_t fill(const Pipe &pipe)
{
    const int flags = fcntl(pipe.write_end.get(), F_GETFL);
    fcntl(pipe.write_end.get(), F_SETFL, flags | O_NONBLOCK);
    const size_t filled = fill_until_full(pipe.write_end.get());
    fcntl(pipe.write_end.get(), F_SETFL, flags);
    return filled;
}

// What arrived behind the filler, which must be whole.
std::string behind(const std::string &received, size_t filled)
{
    return received.size() < filled ? "(" + std::to_string(received.size()) + " bytes, short of the filler)"
                                     : received.substr(filled);
}

}  // namespace

TEST(LinePrinter, FullNonBlockingPipeWithSlowReaderTakesTheLineWhole)
{
    Pipe pipe = make_pipe();
    ASSERT_EQ(fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK), 0);
    const size_t filled = fill(pipe);
    SlowReader reader(pipe);

    const LineResult result = print_line(pipe.write_end.get(), "hiya");
    pipe.write_end.reset();

    EXPECT_EQ(result.error, 0) << strerror(result.error);
    EXPECT_EQ(result.bytes_written, 5U);
    EXPECT_EQ(behind(reader.received(), filled), "hiya\n");
}

TEST(LinePrinter, FullBlockingPipeWriteInterruptedByTimerSignalsTakesTheLineWhole)
{
    struct sigaction action = {};
    action.sa_handler = count_alarm;  // no SA_RESTART: writes come back early
    ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
    const struct itimerval every_millisecond = {{0, 1000}, {0, 1000}};
    const struct itimerval stopped = {};

    // On a loaded machine the reader may drain the pipe before the line is
    // even tried, and then no signal comes while it waits: made again then.
    constexpr int tries = 5;
    for (int attempt = 0; attempt < tries; ++attempt) {
        alarms = 0;
        Pipe pipe = make_pipe();
        const size_t filled = fill(pipe);
        SlowReader reader(pipe);

        ASSERT_EQ(setitimer(ITIMER_REAL, &every_millisecond, nullptr), 0);
        const LineResult result = print_line(pipe.write_end.get(), "hiya");
        setitimer(ITIMER_REAL, &stopped, nullptr);
        pipe.write_end.reset();

        EXPECT_EQ(result.error, 0) << strerror(result.error);
        EXPECT_EQ(result.bytes_written, 5U);
        EXPECT_EQ(behind(reader.received(), filled), "hiya\n");
        if (alarms.load() > 0 || HasFailure())
            return;
    }
    GTEST_SKIP() << "in " << tries << " tries the timer never interrupted the write: the reader made room first";
}

// The longest text a LineText takes, 63 characters, fills the printer's
// buffer to its last byte with the line feed: under the sanitizers, a buffer
// one byte short fails here. A literal, as the program hands its own over.
TEST(LinePrinter, LongestLineGoesOutWhole)
{
    const LineText longest = "The longest line: sixty-three characters and then a line feed..";
    ASSERT_EQ(longest.length() + 1, size_t{longest_line});
    Pipe pipe = make_pipe();
    const LineResult result = print_line(pipe.write_end.get(), longest);
    pipe.write_end.reset();

    EXPECT_EQ(result.error, 0) << strerror(result.error);
    EXPECT_EQ(result.bytes_written, size_t{longest_line});
    EXPECT_EQ(read_all(pipe.read_end.get()), std::string(longest.text(), longest.length()) + "\n");
}

struct UnwritableCase {
    const char *name;
    int (*open_descriptor)();
    int expected_error;
};

class LinePrinterError : public testing::TestWithParam<UnwritableCase> {};

TEST_P(LinePrinterError, ReportsTheErrorAndNoBytes)
{
    const Descriptor descriptor(GetParam().open_descriptor());
    const LineResult result = print_line(descriptor.get(), "20");
    EXPECT_EQ(result.error, GetParam().expected_error) << strerror(result.error);
    EXPECT_EQ(result.bytes_written, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, LinePrinterError,
    testing::Values(
        UnwritableCase{"closed",
                       [] {
                           const int number = open("/dev/null", O_WRONLY | O_CLOEXEC);
                           close(number);
                           return number;
                       },
                       EBADF},
        UnwritableCase{"read_only", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, EBADF},
        UnwritableCase{"full_device", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC}),
    case_name<UnwritableCase>);
