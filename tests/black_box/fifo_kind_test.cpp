// hiya telling that a full non-blocking FIFO is one it can wait on, where
// the FIFO works and asking its file system for the file's attributes would
// fail or hang: it still waits for room and writes both lines.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/fifo_file_system.h"
#include "support/hiya_process.h"

namespace {

// What one case sets up: the FIFO's two ends, opened non-blocking, and
// whatever must last until hiya has ended.
struct FifoOutput {
    Descriptor read_end;
    Descriptor write_end;
    // The file system behind the FIFO, where it is one of the test's own.
    std::unique_ptr<FifoFileSystem> file_system;
};

void open_both_ends(const std::string &path, FifoOutput &fifo)
{
    fifo.read_end = Descriptor(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(fifo.read_end.get(), 0) << path << ": " << strerror(errno);
    fifo.write_end = Descriptor(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(fifo.write_end.get(), 0) << path << ": " << strerror(errno);
}

// Times past January 2038 and a 32-bit C library's struct stat, whose fstat
// then fails with EOVERFLOW.
void fifo_with_times_past_2038(FifoOutput &fifo, std::string &why_not)
{
    std::string folder = testing::TempDir() + "hiya-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr) << strerror(errno);
    const std::string path = folder + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << strerror(errno);
    // 2040-12-26, and both times.
    const struct timespec times[2] = {{2240000000, 0}, {2240000000, 0}};
    const bool set = utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    struct stat status;
    const bool kept = set && stat(path.c_str(), &status) == 0 && status.st_mtim.tv_sec == times[1].tv_sec;
    if (kept)
        open_both_ends(path, fifo);
    unlink(path.c_str());
    rmdir(folder.c_str());
    if (!kept)
        why_not = "the file system of " + testing::TempDir() + " does not keep a time past 2038";
}

// A FIFO on the tests' FUSE file system, opened, then its daemon ended by
// `end_daemon`: killed, the kernel answers each look at the attributes with
// ENOTCONN; stopped, each look waits for an answer that does not come.
template <void (FifoFileSystem::*end_daemon)()>
void fifo_on_fuse(FifoOutput &fifo, std::string &why_not)
{
    fifo.file_system = FifoFileSystem::mount(why_not);
    if (!fifo.file_system)
        return;
    open_both_ends(fifo.file_system->fifo_path(), fifo);
    ((*fifo.file_system).*end_daemon)();
}

struct FifoCase {
    std::string name;
    void (*open)(FifoOutput &fifo, std::string &why_not);
};

}  // namespace

class FifoWithoutItsAttributes : public testing::TestWithParam<FifoCase> {};

TEST_P(FifoWithoutItsAttributes, IsWaitedOnUntilBothLinesGoOut)
{
    FifoOutput fifo;
    std::string why_not;
    GetParam().open(fifo, why_not);
    if (HasFatalFailure())
        return;
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const size_t filler = fill_until_full(fifo.write_end.get());
    Launch launch;
    launch.standard_output = fifo.write_end.get();
    HiyaProcess hiya(launch);
    fifo.write_end.reset();

    EXPECT_TRUE(hiya.wait_until_blocked_in(poll_calls())) << "hiya did not wait for room in poll";
    const std::string received = read_all(fifo.read_end.get());
    // A hiya held in the file system is let go, so that it ends.
    fifo.file_system.reset();
    EXPECT_EQ(hiya.wait_for_end(), "exit 0");
    ASSERT_GE(received.size(), filler);
    EXPECT_EQ(received.substr(filler), "20\nhiya\n");
    EXPECT_EQ(hiya.standard_error(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fifos, FifoWithoutItsAttributes,
    testing::Values(FifoCase{"with_times_past_2038", fifo_with_times_past_2038},
                    FifoCase{"on_fuse_whose_daemon_is_gone", fifo_on_fuse<&FifoFileSystem::kill_daemon>},
                    FifoCase{"on_fuse_whose_daemon_does_not_answer", fifo_on_fuse<&FifoFileSystem::stop_daemon>}),
    case_name<FifoCase>);
