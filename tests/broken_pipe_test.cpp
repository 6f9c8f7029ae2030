// hiya as a black box: broken pipes and SIGPIPE, under each inherited setting.

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/hiya_process.h"

namespace {

std::string name_of(const testing::TestParamInfo<SigpipeAtStart> &info)
{
    switch (info.param) {
    case SigpipeAtStart::kDefault: return "sigpipe_default";
    case SigpipeAtStart::kIgnored: return "sigpipe_ignored";
    case SigpipeAtStart::kBlocked: return "sigpipe_blocked";
    case SigpipeAtStart::kIgnoredAndBlocked: return "sigpipe_ignored_and_blocked";
    }
    return "unknown";
}

Launch writing_into(const Pipe &pipe, SigpipeAtStart sigpipe)
{
    Launch launch;
    launch.standard_output = pipe.write_end.get();
    launch.sigpipe = sigpipe;
    return launch;
}

}  // namespace

class BrokenPipe : public testing::TestWithParam<SigpipeAtStart> {};

TEST_P(BrokenPipe, ReaderGoneBeforeStartEndsBySigpipe)
{
    Pipe pipe = make_pipe();
    pipe.read_end.reset();
    HiyaProcess hiya(writing_into(pipe, GetParam()));
    EXPECT_EQ(hiya.wait_for_end(), "signal SIGPIPE");
    EXPECT_EQ(hiya.standard_error(), "");
}

TEST_P(BrokenPipe, ReaderLeavingAfterFirstLineEndsBySigpipe)
{
    // A one-page pipe with room for exactly the first line: the second one
    // blocks until the reader has gone.
    Pipe pipe = make_pipe();
    ASSERT_EQ(fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096), 4096);
    write_all(pipe.write_end.get(), std::string(4096 - 3, '.'));
    HiyaProcess hiya(writing_into(pipe, GetParam()));
    pipe.write_end.reset();

    ASSERT_TRUE(hiya.wait_until_blocked_in({SYS_write, SYS_writev}));
    // Look at what the pipe holds without taking it out, so no room opens.
    Pipe copy = make_pipe(O_NONBLOCK);
    ASSERT_EQ(tee(pipe.read_end.get(), copy.write_end.get(), 8192, SPLICE_F_NONBLOCK), 4096);
    copy.write_end.reset();
    EXPECT_EQ(read_all(copy.read_end.get()).substr(4096 - 3), "20\n");

    pipe.read_end.reset();
    EXPECT_EQ(hiya.wait_for_end(), "signal SIGPIPE");
    EXPECT_EQ(hiya.standard_error(), "");
}

INSTANTIATE_TEST_SUITE_P(InheritedSettings, BrokenPipe,
                         testing::Values(SigpipeAtStart::kDefault, SigpipeAtStart::kIgnored,
                                         SigpipeAtStart::kBlocked, SigpipeAtStart::kIgnoredAndBlocked),
                         name_of);

class SigpipeFromAnotherProcess : public testing::TestWithParam<SigpipeAtStart> {};

TEST_P(SigpipeFromAnotherProcess, IsPassedOverWhileBlockedInWrite)
{
    Pipe pipe = make_pipe(O_NONBLOCK);
    const size_t filler = fill_until_full(pipe.write_end.get());
    ASSERT_EQ(fcntl(pipe.write_end.get(), F_SETFL, 0), 0);  // hiya blocks in its write
    HiyaProcess hiya(writing_into(pipe, GetParam()));
    pipe.write_end.reset();

    ASSERT_TRUE(hiya.wait_until_blocked_in({SYS_write, SYS_writev}));
    EXPECT_TRUE(hiya.catches_sigpipe());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(kill(hiya.pid(), SIGPIPE), 0);
    ASSERT_TRUE(hiya.wait_until_blocked_in({SYS_write, SYS_writev}));

    const std::string received = read_all(pipe.read_end.get());
    EXPECT_EQ(received.substr(filler), "20\nhiya\n");
    EXPECT_EQ(hiya.wait_for_end(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(InheritedSettings, SigpipeFromAnotherProcess,
                         testing::Values(SigpipeAtStart::kDefault, SigpipeAtStart::kIgnored), name_of);
