// hiya waiting for room on a full non-blocking output: it sleeps until room
// comes, and a wait that can never bring room ends the line instead.

#include <fcntl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/hiya_process.h"
#include "support/system_calls.h"

TEST(Wait, HungUpTerminalFullOfUnreadInputEndsTheLinesInsteadOfSpinning)
{
    // Nobody will ever read what the master side has queued: its terminal
    // side is closed, so poll() reports a hang-up and never room.
    Terminal terminal = open_terminal();
    // Raw, so that the terminal side keeps what it is sent until it is full.
    struct termios settings;
    ASSERT_EQ(tcgetattr(terminal.terminal.get(), &settings), 0);
    cfmakeraw(&settings);
    ASSERT_EQ(tcsetattr(terminal.terminal.get(), TCSANOW, &settings), 0);
    ASSERT_EQ(fcntl(terminal.master.get(), F_SETFL, O_NONBLOCK), 0);
    fill_until_full(terminal.master.get());
    terminal.terminal.reset();

    Launch launch;
    launch.standard_output = terminal.master.get();
    std::string why_not;
    if (!can_trace(why_not)) {
        HiyaProcess hiya(launch);
        EXPECT_EQ(hiya.wait_for_end(std::chrono::seconds(5)), "exit 1");
        GTEST_SKIP() << "ended, but the waits are not counted: " << why_not;
    }
    const Trace run = trace(launch);
    EXPECT_EQ(run.ending, "exit 1");
    EXPECT_EQ(run.standard_error, "");
    // One wait a line, each followed by one more write that would block too.
    size_t waits = 0;
    for (const auto &call : run.calls)
        waits += call.name == "poll" || call.name == "ppoll" ? 1U : 0U;
    EXPECT_LE(waits, 2U);
    EXPECT_EQ(write_requests(run).size(), 4U);
}

TEST(Wait, FileCountLimitOfZeroStillWaitsForRoom)
{
    if (hiya_is_emulated())
        GTEST_SKIP() << "the emulator opens files of its own, which a file-count limit of 0 refuses";
    Pipe pipe = make_pipe(O_NONBLOCK);
    const size_t filler = fill_until_full(pipe.write_end.get());
    Launch launch;
    launch.standard_output = pipe.write_end.get();
    start_under(launch, {"/bin/sh", "-c", "ulimit -n 0 && exec \"$@\"", "sh"});
    HiyaProcess hiya(launch);
    pipe.write_end.reset();

    // poll() is refused under that limit; hiya sleeps in select() instead.
    EXPECT_TRUE(hiya.wait_until_blocked_in({SYS_select, SYS_pselect6}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string received = read_all(pipe.read_end.get());
    ASSERT_GE(received.size(), filler);
    EXPECT_EQ(received.substr(filler), "20\nhiya\n");
    EXPECT_EQ(hiya.wait_for_end(), "exit 0");
    EXPECT_EQ(hiya.standard_error(), "");
}
