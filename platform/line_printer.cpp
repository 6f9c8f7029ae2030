#include "platform/line_printer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/select.h>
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

enum class Wakeup {
    kRoom,         // the descriptor takes bytes again
    kRoomUnknown,  // it woke without saying so: a hang-up or an error only,
                   // or select()
    kFailed,       // the wait itself could not be made
};

// poll() refuses more descriptors than the file-count limit allows, even the
// one it is given; select() has no such rule, so a limit of 0 still waits.
// select() folds errors into "writable", so it never tells room for sure.
Wakeup wait_in_select(int descriptor)
{
    if (descriptor >= FD_SETSIZE)
        return Wakeup::kFailed;
    for (;;) {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(static_cast<unsigned>(descriptor), &writable);
        if (select(descriptor + 1, nullptr, &writable, nullptr, nullptr) >= 0)
            return Wakeup::kRoomUnknown;
        if (errno != EINTR)
            return Wakeup::kFailed;
    }
}

// Sleeps until the descriptor takes more bytes, or has a hang-up or an error
// that the next write is to report.
Wakeup wait_for_room(int descriptor)
{
    struct pollfd watch = {descriptor, POLLOUT, 0};
    while (poll(&watch, 1, -1) < 0) {
        if (errno == EINVAL)
            return wait_in_select(descriptor);
        if (errno != EINTR)
            return Wakeup::kFailed;
    }
    return (watch.revents & POLLOUT) != 0 ? Wakeup::kRoom : Wakeup::kRoomUnknown;
}

}  // namespace

LineResult print_line(int descriptor, const char *text)
{
    const size_t text_length = strlen(text);
    const size_t line_length = text_length + 1;
    size_t written = 0;
    // Set when a wait ended without telling of room: one more write tells
    // what the descriptor has to say, and a second would-block before any
    // byte goes out ends the line rather than wait again, and again, at once.
    bool woke_without_room = false;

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
            woke_without_room = false;
            continue;
        }
        // A descriptor that takes nothing without saying why would hold the
        // loop forever; call it an I/O error.
        const int error = count == 0 ? EIO : errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN && !woke_without_room && can_wait_for_room(descriptor)) {
            const Wakeup wakeup = wait_for_room(descriptor);
            if (wakeup != Wakeup::kFailed) {
                woke_without_room = wakeup == Wakeup::kRoomUnknown;
                continue;
            }
        }
        return {written, error};
    }
    return {written, 0};
}
