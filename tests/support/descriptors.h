#pragma once

#include <netinet/in.h>

#include <string>

// Owns one descriptor and closes it on destruction.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int number) : number_(number) {}
    Descriptor(Descriptor &&other) noexcept : number_(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    int get() const { return number_; }
    int release();
    void reset();

private:
    int number_ = -1;
};

struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
};

// A close-on-exec pipe; `flags` adds to that, e.g. O_NONBLOCK for both ends.
Pipe make_pipe(int flags = 0);

// A regular file in /tmp with no name, gone once it is closed.
Descriptor make_unnamed_file();

// Everything a regular file holds, read from its start whatever its offset;
// empty when it cannot be read.
std::string file_contents(int descriptor);
std::string file_contents(const std::string &path);

// A pseudo-terminal: what is written to `terminal` is read from `master`.
struct Terminal {
    Descriptor master;
    Descriptor terminal;
};

Terminal open_terminal();

// A TCP socket listening on the loopback, with a receive buffer of a fixed
// `receive_buffer` bytes for the connection it accepts; `address` is where.
// Fails the test and returns no descriptor when it cannot be made.
Descriptor listen_on_loopback(int receive_buffer, struct sockaddr_in &address);

// Writes to a non-blocking descriptor until it takes no more; returns the
// number of bytes it took.
size_t fill_until_full(int descriptor);

// Reads until end of file, or until nothing arrives within `timeout_ms`.
std::string read_all(int descriptor, int timeout_ms = 10000);

// Writes all of `data`, failing the test on error.
void write_all(int descriptor, const std::string &data);
