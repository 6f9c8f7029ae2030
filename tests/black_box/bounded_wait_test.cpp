// hiya waiting on outputs whose poll() does not tell the truth: room reported
// that every write refuses, a write that would fail reported as nothing at
// all, or room that another writer takes first. Each wait ends in time, none
// spins, and no line is given up while the output can still take it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/hiya_process.h"
#include "support/kernel_answers.h"
#include "support/wait_cost.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string kLines = "20\nhiya\n";

// Reads datagrams until `wanted` bytes that are not filler ('x') arrived.
std::string read_lines_among_filler(int descriptor, size_t wanted)
{
    std::string lines;
    char buffer[65536];
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (lines.size() < wanted && steady_clock::now() < deadline) {
        struct pollfd watch = {descriptor, POLLIN, 0};
        if (poll(&watch, 1, 100) <= 0)
            continue;
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] != 'x')
                lines += buffer[i];
        }
    }
    return lines;
}

enum class Fullness { kHeld, kGoneBeforeHiyaWrote };

// hiya on `output`, full though poll reports room: it must wait without
// spinning, and both lines must reach `reader` once the filler is read.
// Where hiya was never seen waiting, yet wrote both lines and exited 0, the
// output had room again by the time it wrote (a slow start, as under
// emulation, gives it that time): the set-up did not hold, and says so.
Fullness expect_waits_quietly_then_delivers(Descriptor &output, int reader)
{
    Launch launch;
    launch.standard_output = output.get();
    HiyaProcess hiya(launch);
    output.reset();
    if (!hiya.wait_until_blocked_in(poll_calls())) {
        const std::string ending = hiya.wait_for_end(std::chrono::seconds(5));
        const std::string lines = read_lines_among_filler(reader, kLines.size());
        if (ending == "exit 0" && lines == kLines)
            return Fullness::kGoneBeforeHiyaWrote;
        ADD_FAILURE() << "hiya was never seen waiting in poll on a full output, and then ended with " << ending
                      << ", having delivered '" << lines << "'";
        return Fullness::kHeld;
    }
    expect_waits_without_spinning(hiya.pid());
    EXPECT_EQ(read_lines_among_filler(reader, kLines.size()), kLines);
    EXPECT_EQ(hiya.wait_for_end(), "exit 0");
    return Fullness::kHeld;
}

// A netlink socket's poll() measures the sender's own buffer, not the
// receiver's, which refuses every datagram while it is full.
TEST(WaitOnFalseRoom, NetlinkReceiverFullThenDrained)
{
    Descriptor receiver(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_USERSOCK));
    ASSERT_GE(receiver.get(), 0) << strerror(errno);
    struct sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    auto *generic = reinterpret_cast<struct sockaddr *>(&address);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(receiver.get(), generic, length), 0) << strerror(errno);
    ASSERT_EQ(getsockname(receiver.get(), generic, &length), 0);
    for (int tries = 1; tries <= kSetUpTries; ++tries) {
        Descriptor sender(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_USERSOCK));
        ASSERT_EQ(connect(sender.get(), generic, length), 0) << strerror(errno);
        fill_until_full(sender.get());
        struct pollfd watch = {sender.get(), POLLOUT, 0};
        ASSERT_EQ(poll(&watch, 1, 0), 1);
        ASSERT_NE(watch.revents & POLLOUT, 0) << "poll no longer reports room here";
        if (expect_waits_quietly_then_delivers(sender, receiver.get()) == Fullness::kHeld)
            return;
    }
    GTEST_SKIP() << "the receiver had room again before hiya wrote, in each of " << kSetUpTries << " tries";
}

struct ShutDownCase {
    std::string name;
    int type;
};

class PeerStopsReading : public testing::TestWithParam<ShutDownCase> {};

// A full Unix socket whose peer shuts down its reading while hiya waits:
// every write would now fail with EPIPE, but poll() reports nothing.
TEST_P(PeerStopsReading, EndsBySigpipeWithinAWait)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, GetParam().type | SOCK_CLOEXEC, 0, ends), 0);
    Descriptor hiya_end(ends[0]);
    const Descriptor peer(ends[1]);
    ASSERT_EQ(fcntl(hiya_end.get(), F_SETFL, O_NONBLOCK), 0);
    fill_until_full(hiya_end.get());

    Launch launch;
    launch.standard_output = hiya_end.get();
    HiyaProcess hiya(launch);
    hiya_end.reset();
    EXPECT_TRUE(hiya.wait_until_blocked_in(poll_calls()));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(shutdown(peer.get(), SHUT_RD), 0);
    const auto shut = steady_clock::now();
    EXPECT_EQ(hiya.wait_for_end(std::chrono::seconds(10)), "signal SIGPIPE");
    std::cout << "ended "
              << std::chrono::duration_cast<milliseconds>(steady_clock::now() - shut).count()
              << " ms after the peer stopped reading\n";
}

INSTANTIATE_TEST_SUITE_P(Sockets, PeerStopsReading,
                         testing::Values(ShutDownCase{"unix_stream", SOCK_STREAM},
                                         ShutDownCase{"unix_seqpacket", SOCK_SEQPACKET}),
                         case_name<ShutDownCase>);

struct ContendedCase {
    std::string name;
    bool file_count_limit_of_zero;  // so that hiya waits in select()
    bool rival_put_first = false;   // the tracer, not the scheduler, decides each race
};

// What one writer of the two lines met on the contended pipe.
struct ContendedRun {
    long room_to_lines_us = -1;  // from the room it was left to its lines arriving
    std::string ending;
    std::string lines;
};

// A full non-blocking pipe of one page, whose reader keeps the bytes that
// are not filler ('x'): the lines of the writer under test.
class FullOnePagePipe {
public:
    FullOnePagePipe() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))), chunk_(page_, '\0')
    {
        EXPECT_EQ(fcntl(pipe_.write_end.get(), F_SETPIPE_SZ, static_cast<int>(page_)), static_cast<int>(page_));
        fill_until_full(pipe_.write_end.get());
    }

    size_t page() const { return page_; }
    int write_end() const { return pipe_.write_end.get(); }

    // Reads up to a page, all the room the pipe has; returns read()'s count.
    ssize_t make_room(std::string &lines)
    {
        const ssize_t count = read(pipe_.read_end.get(), chunk_.data(), chunk_.size());
        for (ssize_t i = 0; i < count; ++i) {
            if (chunk_[static_cast<size_t>(i)] != 'x')
                lines += chunk_[static_cast<size_t>(i)];
        }
        return count;
    }

    int read_end() const { return pipe_.read_end.get(); }
    void close_write_end() { pipe_.write_end.reset(); }

    // The test's own write end closed, what is left until every writer has
    // closed it: a program that still has something to write can end only
    // while the pipe is drained.
    std::string rest()
    {
        close_write_end();
        std::string rest = read_all(pipe_.read_end.get());
        std::erase(rest, 'x');
        return rest;
    }

private:
    Pipe pipe_ = make_pipe(O_NONBLOCK);
    size_t page_;
    std::string chunk_;
};

// `program`'s two lines through a full one-page pipe where room comes every
// 2 ms and four rival writers, woken with the program, take it: they act at
// once, and the program is slowed as on a loaded machine (under strace; the
// emulator slows it enough by itself), so it loses nearly every race, for
// 1.5 s. Then the rivals stop and room is left to it, and the time until its
// lines arrive is how long its waiting lets it miss room that is there.
ContendedRun run_contended(const std::string &program, bool file_count_limit_of_zero)
{
    FullOnePagePipe pipe;
    std::atomic<bool> stop{false};
    std::vector<std::thread> rivals;
    for (int rival = 0; rival < 4; ++rival) {
        rivals.emplace_back([&] {
            const std::string filler(pipe.page(), 'x');
            while (!stop) {
                struct pollfd watch = {pipe.write_end(), POLLOUT, 0};
                if (poll(&watch, 1, 10) > 0)
                    (void)!write(pipe.write_end(), filler.data(), filler.size());
            }
        });
    }
    Launch launch;
    launch.program = program;
    launch.arguments = {program};
    launch.standard_output = pipe.write_end();
    std::vector<std::string> command;
    if (!hiya_is_emulated() && std::string(STRACE_EXECUTABLE).size() > 0)
        command = {STRACE_EXECUTABLE, "-f", "-o", "/dev/null"};
    if (file_count_limit_of_zero)
        command.insert(command.end(), {"/bin/sh", "-c", "ulimit -n 0 && exec \"$@\"", "sh"});
    start_under(launch, command);
    HiyaProcess process(launch);

    ContendedRun run;
    const auto rivals_until = steady_clock::now() + milliseconds(1500);
    while (steady_clock::now() < rivals_until && run.lines.size() < kLines.size()) {
        std::this_thread::sleep_for(milliseconds(2));
        pipe.make_room(run.lines);
    }
    stop = true;
    for (auto &rival : rivals)
        rival.join();
    pipe.close_write_end();
    if (run.lines.size() < kLines.size()) {
        const auto room = steady_clock::now();
        pipe.make_room(run.lines);
        run.lines += read_lines_among_filler(pipe.read_end(), kLines.size() - run.lines.size());
        run.room_to_lines_us =
            std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - room).count();
    }
    run.lines += pipe.rest();
    run.ending = process.wait_for_end(std::chrono::seconds(10));
    return run;
}

// The races a rival put first wins, as many as make a back-off that grows
// after each of them half a second long.
constexpr int kRacesLost = 8;

// `program`'s two lines through a full one-page pipe, traced: each time it
// sleeps in a wait on the pipe, a page of room is made, and a rival writer
// fills it again as the wait ends, before the program can write. So it loses
// every race however loaded the machine is, for kRacesLost races; then room
// is made and left to it, and the time until its first line is written is how
// long its waiting lets it miss room that is there.
ContendedRun run_against_a_rival_put_first(const std::string &program)
{
    FullOnePagePipe pipe;
    ContendedRun run;
    const std::string filler(pipe.page(), 'x');
    // The pipe holds one page, so a page read is all its room and a page
    // written fills it.
    const auto make_room = [&] { EXPECT_GT(pipe.make_room(run.lines), 0) << "the full pipe gave no room"; };
    int races = 0;
    steady_clock::time_point room_left;
    Launch launch;
    launch.program = program;
    launch.arguments = {program};
    launch.standard_output = pipe.write_end();
    using Kind = TracedMoment::Kind;
    run.ending = run_traced(launch, [&](const TracedMoment &moment) {
        if (races < kRacesLost && moment.kind == Kind::kWaitEntry) {
            make_room();
        } else if (races < kRacesLost && moment.kind == Kind::kWaitExit) {
            EXPECT_EQ(write(pipe.write_end(), filler.data(), filler.size()), static_cast<ssize_t>(pipe.page()))
                << "the rival could not fill the pipe";
            ++races;
        } else if (races == kRacesLost && moment.kind == Kind::kWriteExit && moment.result < 0) {
            make_room();
            room_left = steady_clock::now();
            ++races;
        } else if (races > kRacesLost && moment.kind == Kind::kWriteExit && moment.result > 0 &&
                   run.room_to_lines_us < 0) {
            run.room_to_lines_us =
                std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - room_left).count();
        }
    });
    EXPECT_GT(races, kRacesLost) << program << " never lost " << kRacesLost << " races for room it slept for";
    run.lines += pipe.rest();
    return run;
}

long median(std::vector<long> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class ContendedPipe : public testing::TestWithParam<ContendedCase> {};

// hiya must take its turn among writers that keep the pipe full, and lose no
// line: a wait that slept until room came and lost the race is no reason to
// back off. How soon a waiter sees room depends on the machine, so hiya is
// held against the plainest fair waiter, which sleeps in poll until room
// comes, run after run in the same conditions, in turn first and second.
// Only a run in which hiya lost every race while the rivals ran shows how it
// waits: on a loaded machine the rivals are late at times and it gets
// through before them, so the rounds go on (up to kMostRounds) until five
// such runs are in. Against a rival the tracer puts first, every run is one,
// on an idle machine or a loaded one alike.
TEST_P(ContendedPipe, HiyaTakesItsTurnAsAFairWaiterDoesAndLosesNoLine)
{
    if (GetParam().file_count_limit_of_zero && hiya_is_emulated())
        GTEST_SKIP() << "the emulator opens files of its own, which a file-count limit of 0 refuses";
    std::string why_not;
    if (GetParam().rival_put_first && !can_answer_kernel_calls(why_not))
        GTEST_SKIP() << why_not;
    constexpr size_t kRounds = 5;
    constexpr int kMostRounds = 15;
    std::vector<long> hiya_us;  // of the runs in which it lost every race while the rivals ran
    std::vector<long> reference_us;
    int hiya_runs = 0;
    for (int round = 0; round < kMostRounds && hiya_us.size() < kRounds; ++round) {
        for (const bool hiya_now : {round % 2 == 0, round % 2 != 0}) {
            const std::string program = hiya_now ? HIYA_EXECUTABLE : REFERENCE_WAITER_EXECUTABLE;
            const ContendedRun run = GetParam().rival_put_first
                                         ? run_against_a_rival_put_first(program)
                                         : run_contended(program, GetParam().file_count_limit_of_zero);
            const std::string who = hiya_now ? "hiya" : "the reference waiter";
            EXPECT_EQ(run.ending, "exit 0") << who << ", round " << round;
            EXPECT_EQ(run.lines, kLines) << who << ", round " << round;
            if (hiya_now) {
                ++hiya_runs;
                if (run.room_to_lines_us >= 0)
                    hiya_us.push_back(run.room_to_lines_us);
            } else {
                // One that won a race from the rivals got through as a fair waiter does.
                reference_us.push_back(std::max(run.room_to_lines_us, 0L));
            }
        }
    }
    const auto print = [](const std::string &who, const std::vector<long> &values) {
        std::cout << who << ": from the room left to it to its lines (us):";
        for (const long us : values)
            std::cout << " " << us;
        std::cout << (values.empty() ? std::string() : ", median " + std::to_string(median(values))) << "\n";
    };
    print("hiya, in the " + std::to_string(hiya_us.size()) + " of its " + std::to_string(hiya_runs) +
              " runs that it lost every race while the rivals ran",
          hiya_us);
    print("the reference waiter", reference_us);
    // Fewer than three such runs: the rivals were too late, too often, to
    // make hiya lose its races (a loaded machine), so its waiting went untried.
    if (hiya_us.size() < 3)
        GTEST_SKIP() << "hiya lost every race while the rivals ran in only " << hiya_us.size() << " of " << hiya_runs
                     << " runs: the rivals, slowed by the machine's load, left it room";
    // A hiya that backs off after each race it lost is asleep, up to a
    // second at a time, when room is left to it; a fair one wakes as the
    // reference does.
    EXPECT_LE(median(hiya_us), 4 * median(reference_us) + 50000)
        << "hiya misses room that is there, where a fair waiter takes it: it backs off after races it lost";
}

INSTANTIATE_TEST_SUITE_P(Waits, ContendedPipe,
                         testing::Values(ContendedCase{"in_poll", false},
                                         ContendedCase{"in_select_under_a_file_count_limit_of_zero", true},
                                         ContendedCase{"in_poll_against_a_rival_put_first", false, true}),
                         case_name<ContendedCase>);

const std::string kMemoryCgroups = "/sys/fs/cgroup/memory";

// A cgroup-v1 memory cgroup of its own with a TCP limit, removed at the end.
class TcpLimitedCgroup {
public:
    explicit TcpLimitedCgroup(size_t limit) : path_(kMemoryCgroups + "/hiya-test-" + std::to_string(getpid()))
    {
        created_ = mkdir(path_.c_str(), 0755) == 0;
        std::ofstream(path_ + "/memory.kmem.tcp.limit_in_bytes") << limit;
    }
    ~TcpLimitedCgroup()
    {
        if (created_)
            rmdir(path_.c_str());
    }
    TcpLimitedCgroup(const TcpLimitedCgroup &) = delete;
    TcpLimitedCgroup &operator=(const TcpLimitedCgroup &) = delete;

    bool created() const { return created_; }

    // A socket is charged to the cgroup of the process that made it: a child
    // joins the cgroup, connects, and hands the socket back.
    Descriptor connected_socket(const struct sockaddr_in &to, int send_buffer) const
    {
        int channel[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel), 0);
        const Descriptor here(channel[0]);
        const Descriptor there(channel[1]);
        const pid_t child = fork();
        if (child == 0) {
            std::ofstream(path_ + "/cgroup.procs") << getpid() << std::flush;
            const int made = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            setsockopt(made, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
            if (connect(made, reinterpret_cast<const struct sockaddr *>(&to), sizeof to) != 0)
                _exit(1);
            char carried[CMSG_SPACE(sizeof made)] = {};
            char byte = 0;
            struct iovec part = {&byte, 1};
            struct msghdr message = {};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = carried;
            message.msg_controllen = sizeof carried;
            struct cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof made);
            memcpy(CMSG_DATA(header), &made, sizeof made);
            _exit(sendmsg(there.get(), &message, 0) == 1 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not hand over its socket";
        char carried[CMSG_SPACE(sizeof(int))] = {};
        char byte = 0;
        struct iovec part = {&byte, 1};
        struct msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = carried;
        message.msg_controllen = sizeof carried;
        if (recvmsg(here.get(), &message, MSG_DONTWAIT) != 1 || CMSG_FIRSTHDR(&message) == nullptr)
            return Descriptor();
        int received = -1;
        memcpy(&received, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof received);
        return Descriptor(received);
    }

private:
    std::string path_;
    bool created_ = false;
};

// Loopback carries queued bytes on, and their acknowledgements uncharge the
// cgroup, in the kernel's own time: on a slow or loaded machine, after the
// fill has ended. The limit holds once no byte is in flight, each sent one
// acknowledged and the rest waiting, unsent, on the reader's closed window.
bool fill_until_nothing_in_flight(int writer)
{
    for (int rounds = 0; rounds < 100; ++rounds) {
        fill_until_full(writer);
        int queued = 0;
        int unsent = 0;
        if (ioctl(writer, SIOCOUTQ, &queued) != 0 || ioctl(writer, SIOCOUTQNSD, &unsent) != 0)
            return false;
        if (queued == unsent)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A TCP socket with room in its send buffer, charged to a memory cgroup whose
// TCP limit is used up: poll() reports room that every write refuses.
TEST(WaitOnFalseRoom, TcpSocketOverItsCgroupsTcpLimitThenDrained)
{
    if (access((kMemoryCgroups + "/memory.kmem.tcp.limit_in_bytes").c_str(), W_OK) != 0)
        GTEST_SKIP() << "this machine has no cgroup-v1 memory controller with a TCP limit at " << kMemoryCgroups
                     << " (a cgroup-v2-only machine has none)";
    TcpLimitedCgroup cgroup(64 * 1024);
    if (!cgroup.created())
        GTEST_SKIP() << "cannot make a memory cgroup under " << kMemoryCgroups << ": " << strerror(errno);
    // The reader's window is small and fixed, so what the writer queues stays
    // queued, charged to the cgroup, long before its large send buffer fills.
    const int receive_buffer = 16384;
    std::string why;
    for (int tries = 1; tries <= kSetUpTries; ++tries) {
        struct sockaddr_in address;
        const Descriptor listener = listen_on_loopback(receive_buffer, address);
        ASSERT_GE(listener.get(), 0);
        Descriptor writer = cgroup.connected_socket(address, 4 * 1024 * 1024);
        ASSERT_GE(writer.get(), 0);
        const Descriptor reader(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_EQ(fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0);
        if (!fill_until_nothing_in_flight(writer.get())) {
            why = "bytes were still in flight after every fill";
            continue;
        }
        struct pollfd watch = {writer.get(), POLLOUT, 0};
        ASSERT_GE(poll(&watch, 1, 0), 0);
        if ((watch.revents & POLLOUT) == 0)
            GTEST_SKIP() << "the socket's send buffer filled before its cgroup's TCP limit: poll tells the truth here";
        if (expect_waits_quietly_then_delivers(writer, reader.get()) == Fullness::kHeld)
            return;
        why = "the cgroup was under its TCP limit again before hiya wrote";
    }
    GTEST_SKIP() << why << ", in each of " << kSetUpTries << " tries";
}

}  // namespace
