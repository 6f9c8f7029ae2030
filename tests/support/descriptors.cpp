#include "support/descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    if (this != &other) {
        reset();
        number_ = other.release();
    }
    return *this;
}

int Descriptor::release()
{
    const int number = number_;
    number_ = -1;
    return number;
}

void Descriptor::reset()
{
    if (number_ >= 0)
        close(number_);
    number_ = -1;
}

Pipe make_pipe(int flags)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | flags) != 0)
        ADD_FAILURE() << "pipe2: " << strerror(errno);
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

Descriptor make_unnamed_file()
{
    Descriptor file(open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    EXPECT_GE(file.get(), 0) << "O_TMPFILE in /tmp: " << strerror(errno);
    return file;
}

std::string file_contents(int descriptor)
{
    std::string contents;
    char buffer[65536];
    ssize_t count;
    while ((count = pread(descriptor, buffer, sizeof buffer, static_cast<off_t>(contents.size()))) > 0)
        contents.append(buffer, static_cast<size_t>(count));
    return contents;
}

std::string file_contents(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Terminal open_terminal()
{
    Descriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_GE(master.get(), 0) << strerror(errno);
    EXPECT_EQ(grantpt(master.get()), 0);
    EXPECT_EQ(unlockpt(master.get()), 0);
    Descriptor terminal(open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_GE(terminal.get(), 0) << strerror(errno);
    return {std::move(master), std::move(terminal)};
}

size_t fill_until_full(int descriptor)
{
    static const std::string chunk(4096, 'x');
    size_t held = 0;
    bool rested = false;
    for (;;) {
        // Whole pages first, then single bytes for the last gap.
        ssize_t count = write(descriptor, chunk.data(), chunk.size());
        if (count < 0 && errno == EAGAIN)
            count = write(descriptor, chunk.data(), 1);
        if (count >= 0) {
            held += static_cast<size_t>(count);
            rested = false;
            continue;
        }
        // Taken before the check below can report, which may change errno.
        const int error = errno;
        EXPECT_EQ(error, EAGAIN) << strerror(error);
        // A terminal moves bytes on to its reader's side in the background
        // and then takes more; full means full after a pause too.
        if (rested || error != EAGAIN)
            return held;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rested = true;
    }
}

std::string read_all(int descriptor, int timeout_ms)
{
    std::string data;
    char buffer[65536];
    for (;;) {
        struct pollfd watch = {descriptor, POLLIN, 0};
        if (poll(&watch, 1, timeout_ms) <= 0) {
            ADD_FAILURE() << "no end of file within " << timeout_ms << " ms";
            return data;
        }
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A terminal's master side reports EIO once the last slave has gone.
        if (count <= 0)
            return data;
        data.append(buffer, static_cast<size_t>(count));
    }
}

void write_all(int descriptor, const std::string &data)
{
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = write(descriptor, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        ASSERT_GT(count, 0) << strerror(errno);
        written += static_cast<size_t>(count);
    }
}

Descriptor listen_on_loopback(int receive_buffer, struct sockaddr_in &address)
{
    Descriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto *generic = reinterpret_cast<struct sockaddr *>(&address);
    const bool listening =
        listener.get() >= 0 &&
        setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) == 0 &&
        bind(listener.get(), generic, length) == 0 && listen(listener.get(), 1) == 0 &&
        getsockname(listener.get(), generic, &length) == 0;
    EXPECT_TRUE(listening) << "no TCP listener on the loopback: " << strerror(errno);
    return listening ? std::move(listener) : Descriptor();
}
