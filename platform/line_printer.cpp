#include "platform/line_printer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const char line_feed[] = "\n";

// A would-block is waited out only where its owner asked for one by handing
// the descriptor over in non-blocking mode; on a blocking descriptor it is
// the owner's own limit running out (a send timeout, say) and ends the line.
// Even then, only these descriptors tell poll() truthfully when room comes.
bool can_wait_for_room(int descriptor)
{
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0)
        return false;
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return false;
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ||
           (S_ISCHR(status.st_mode) && isatty(descriptor));
}

// Sleeps until the descriptor takes more bytes or has an error for the next
// write to report.
bool wait_for_room(int descriptor)
{
    struct pollfd watch = {descriptor, POLLOUT, 0};
    while (poll(&watch, 1, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace

LineResult print_line(int descriptor, const char *text)
{
    const size_t text_length = strlen(text);
    const size_t line_length = text_length + 1;
    size_t written = 0;

    while (written < line_length) {
        // The text and its line feed go out together in one writev, so the
        // line is one write request without being copied into a buffer.
        struct iovec rest[2];
        int part_count = 0;
        if (written < text_length)
            rest[part_count++] = {const_cast<char *>(text) + written, text_length - written};
        rest[part_count++] = {const_cast<char *>(line_feed), 1};

        const ssize_t count = writev(descriptor, rest, part_count);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        // A descriptor that takes nothing without saying why would hold the
        // loop forever; call it an I/O error.
        const int error = count == 0 ? EIO : errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN && can_wait_for_room(descriptor) && wait_for_room(descriptor))
            continue;
        return {written, error};
    }
    return {written, 0};
}
