// hiya waiting for room on a full non-blocking output: it sleeps until room
// comes, and a wait that can never bring room ends the line instead.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/hiya_process.h"
#include "support/system_calls.h"
#include "support/wait_cost.h"

namespace {

constexpr size_t kLinesSize = 8;

// A full output in non-blocking mode that poll() reports only with a hang-up
// or an error, never with room: nothing will ever take more from it.
struct OutputWithoutRoom {
    std::string name;
    // Opens it: hiya's end, and what must stay open while hiya runs.
    void (*open)(Descriptor &hiya_end, std::vector<Descriptor> &kept);
};

// Nobody will ever read what the master side has queued: its terminal side
// is closed, so poll() reports a hang-up.
void hung_up_terminal_full_of_unread_input(Descriptor &hiya_end, std::vector<Descriptor> & /*kept*/)
{
    Terminal terminal = open_terminal();
    // Raw, so that the terminal side keeps what it is sent until it is full.
    struct termios settings;
    ASSERT_EQ(tcgetattr(terminal.terminal.get(), &settings), 0);
    cfmakeraw(&settings);
    ASSERT_EQ(tcsetattr(terminal.terminal.get(), TCSANOW, &settings), 0);
    ASSERT_EQ(fcntl(terminal.master.get(), F_SETFL, O_NONBLOCK), 0);
    fill_until_full(terminal.master.get());
    hiya_end = std::move(terminal.master);
}

// A loopback TCP connection whose reader does not read, with the transmit
// timestamps of what filled it waiting in the error queue: poll() reports
// an error there for as long as nobody reads that queue.
void full_tcp_socket_with_timestamps_queued(Descriptor &hiya_end, std::vector<Descriptor> &kept)
{
    // Buffers of a fixed size, which the kernel does not grow later on: full
    // stays full while the reader does not read.
    const int buffer_size = 16384;
    struct sockaddr_in address;
    const Descriptor listener = listen_on_loopback(buffer_size, address);
    ASSERT_GE(listener.get(), 0);
    Descriptor writer(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size), 0);
    ASSERT_EQ(connect(writer.get(), reinterpret_cast<const struct sockaddr *>(&address), sizeof address), 0);
    kept.emplace_back(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const int timestamps = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
    ASSERT_EQ(setsockopt(writer.get(), SOL_SOCKET, SO_TIMESTAMPING, &timestamps, sizeof timestamps), 0);
    ASSERT_EQ(fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0);
    // Full for good once nothing is on its way any more (the kernel moves
    // what was sent to the reader's side in the background) and what is
    // left waits for a window that the reader, who does not read, keeps shut.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        fill_until_full(writer.get());
        int queued = -1;
        int unsent = -1;
        ASSERT_EQ(ioctl(writer.get(), SIOCOUTQ, &queued), 0);
        ASSERT_EQ(ioctl(writer.get(), SIOCOUTQNSD, &unsent), 0);
        struct pollfd watch = {writer.get(), POLLOUT, 0};
        ASSERT_GE(poll(&watch, 1, 0), 0);
        if (queued == unsent && (watch.revents & POLLOUT) == 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the socket does not stay full";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    hiya_end = std::move(writer);
}

class WaitWithoutRoom : public testing::TestWithParam<OutputWithoutRoom> {};

TEST_P(WaitWithoutRoom, EndsEachLineAfterOneMoreWriteInsteadOfSpinning)
{
    std::string why_not;
    if (!can_trace(why_not)) {
        Descriptor hiya_end;
        std::vector<Descriptor> kept;
        GetParam().open(hiya_end, kept);
        Launch launch;
        launch.standard_output = hiya_end.get();
        HiyaProcess hiya(launch);
        EXPECT_EQ(hiya.wait_for_end(std::chrono::seconds(5)), "exit 1");
        GTEST_SKIP() << "ended, but the waits are not counted: " << why_not;
    }
    Trace run;
    for (int tries = 1; tries <= kSetUpTries; ++tries) {
        Descriptor hiya_end;
        std::vector<Descriptor> kept;
        GetParam().open(hiya_end, kept);
        Launch launch;
        launch.standard_output = hiya_end.get();
        run = trace(launch);
        const std::vector<SystemCall> requests = write_requests(run);
        const bool had_room = std::any_of(requests.begin(), requests.end(),
                                          [](const SystemCall &request) { return std::atol(request.result.c_str()) > 0; });
        if (!had_room)
            break;
        if (tries == kSetUpTries)
            GTEST_SKIP() << "the output had room again before hiya wrote, in each of " << kSetUpTries << " tries";
    }
    EXPECT_EQ(run.ending, "exit 1");
    EXPECT_EQ(run.standard_error, "");
    // One wait a line, each followed by one more write that would block too.
    size_t waits = 0;
    for (const auto &call : run.calls)
        waits += call.name == "poll" || call.name == "ppoll" ? 1U : 0U;
    EXPECT_LE(waits, 2U);
    EXPECT_EQ(write_requests(run).size(), 4U);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, WaitWithoutRoom,
    testing::Values(OutputWithoutRoom{"hung_up_terminal", hung_up_terminal_full_of_unread_input},
                    OutputWithoutRoom{"tcp_socket_with_error_queue", full_tcp_socket_with_timestamps_queued}),
    case_name<OutputWithoutRoom>);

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
    EXPECT_TRUE(hiya.wait_until_blocked_in(select_calls()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string received = read_all(pipe.read_end.get());
    ASSERT_GE(received.size(), filler);
    EXPECT_EQ(received.substr(filler), "20\nhiya\n");
    EXPECT_EQ(hiya.wait_for_end(), "exit 0");
    EXPECT_EQ(hiya.standard_error(), "");
}

// select() reports an error as room, so under a file-count limit of 0 the
// socket with its error queue is waited on rather than given up: the waits
// grow to about one a second, with no spin, and the line goes out once the
// reader takes some. As above, a socket that had room again before hiya
// wrote is made afresh, up to three times: hiya then ended well, without
// waiting, with both lines out. One still running without waiting fails.
TEST(Wait, FileCountLimitOfZeroWaitsOutAnErrorThatSelectCallsRoom)
{
    if (hiya_is_emulated())
        GTEST_SKIP() << "the emulator opens files of its own, which a file-count limit of 0 refuses";
    std::vector<long> waits = poll_calls();
    waits.insert(waits.end(), select_calls().begin(), select_calls().end());
    for (int tries = 1; tries <= kSetUpTries; ++tries) {
        Descriptor hiya_end;
        std::vector<Descriptor> kept;
        full_tcp_socket_with_timestamps_queued(hiya_end, kept);
        Launch launch;
        launch.standard_output = hiya_end.get();
        start_under(launch, {"/bin/sh", "-c", "ulimit -n 0 && exec \"$@\"", "sh"});
        HiyaProcess hiya(launch);
        hiya_end.reset();

        const bool waited = hiya.wait_until_blocked_in(waits);
        if (waited)
            expect_waits_without_spinning(hiya.pid());
        else
            ASSERT_EQ(hiya.wait_for_end(std::chrono::milliseconds(0)), "exit 0")
                << "hiya neither waited in poll or select nor ended well";
        const std::string received = read_all(kept.front().get(), 2000);
        ASSERT_GE(received.size(), kLinesSize);
        EXPECT_EQ(received.substr(received.size() - kLinesSize), "20\nhiya\n");
        if (waited) {
            EXPECT_EQ(hiya.wait_for_end(), "exit 0");
            return;
        }
    }
    GTEST_SKIP() << "the output had room again before hiya wrote, in each of " << kSetUpTries << " tries";
}

}  // namespace
