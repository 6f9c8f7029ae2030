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

// No wait lasts longer: after it the write is tried again, so a state that
// the kernel's poll does not report (a peer that shut down its reading, which
// fails every write) still ends the line within about a second.
constexpr int longest_wait_ms = 1024;
// After a wake-up whose write would still block, each wait first sleeps this
// long, twice as long as the last, up to the longest wait: where poll keeps
// reporting room that the write refuses, it costs a few wake-ups and then
// about one a second.
constexpr int first_back_off_ms = 4;

// A would-block is waited out only where its owner asked for one by handing
// the descriptor over in non-blocking mode; on a blocking descriptor it is
// the owner's own limit running out (a send timeout, say) and ends the line.
// Even then, only these descriptors tell poll() when room comes.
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

// A time, of a type of its own so that it cannot be taken for a descriptor.
struct Milliseconds {
    int count;
};

enum class Wakeup : unsigned char {
    kUntold,  // no wait yet, or it timed out or was interrupted: no news
    kRoom,    // woken as if the descriptor took bytes again
    kNoRoom,  // woken by a hang-up or an error only
    kFailed,  // the wait itself could not be made
};

// poll() refuses more descriptors than the file-count limit allows, even the
// one it is given; select() has no such rule, so a limit of 0 still waits.
// select() folds errors into "writable", so its wake-up is taken for room.
Wakeup wait_in_select(int descriptor, Milliseconds time)
{
    if (descriptor >= FD_SETSIZE)
        return Wakeup::kFailed;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(static_cast<unsigned>(descriptor), &writable);
    struct timeval timeout = {time.count / 1000, time.count % 1000 * 1000L};
    const int ready = select(descriptor + 1, nullptr, &writable, nullptr, &timeout);
    if (ready > 0)
        return Wakeup::kRoom;
    return ready == 0 || errno == EINTR ? Wakeup::kUntold : Wakeup::kFailed;
}

// Sleeps until the descriptor takes more bytes, reports a hang-up or an
// error, or the wait's time is up: `back_off` of it asleep whatever the
// descriptor says, the rest in poll(), which room ends at once.
Wakeup wait_for_room(int descriptor, Milliseconds back_off)
{
    // A sleep without the descriptor: a poll that reports room at once is no
    // sleep. A signal may end it early; the write is then tried again.
    if (back_off.count > 0)
        poll(nullptr, 0, back_off.count);
    const int timeout_ms = longest_wait_ms - back_off.count;
    struct pollfd watch = {descriptor, POLLOUT, 0};
    const int ready = poll(&watch, 1, timeout_ms);
    if (ready > 0)
        return (watch.revents & POLLOUT) != 0 ? Wakeup::kRoom : Wakeup::kNoRoom;
    if (ready == 0 || errno == EINTR)
        return Wakeup::kUntold;
    if (errno == EINVAL)
        return wait_in_select(descriptor, {timeout_ms});
    return Wakeup::kFailed;
}

// How long the next wait sleeps before it polls. Woken, yet still no room:
// poll may be reporting room that the write refuses, or another writer took
// it first; either way the sleeps grow.
int next_back_off_ms(int back_off_ms, Wakeup last_wakeup)
{
    if (last_wakeup != Wakeup::kRoom)
        return back_off_ms;
    if (back_off_ms == 0)
        return first_back_off_ms;
    return back_off_ms * 2 < longest_wait_ms ? back_off_ms * 2 : longest_wait_ms;
}

}  // namespace

LineResult print_line(int descriptor, const char *text)
{
    const size_t text_length = strlen(text);
    const size_t line_length = text_length + 1;
    size_t written = 0;
    // How the last wait since a byte went out ended, and how long the next
    // one sleeps before it polls.
    Wakeup last_wakeup = Wakeup::kUntold;
    int back_off_ms = 0;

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
            last_wakeup = Wakeup::kUntold;
            back_off_ms = 0;
            continue;
        }
        // A descriptor that takes nothing without saying why would hold the
        // loop forever; call it an I/O error.
        const int error = count == 0 ? EIO : errno;
        if (error == EINTR)
            continue;
        // After a hang-up or an error only, the write has told what the
        // descriptor had to say; a would-block then is for good.
        if (error == EAGAIN && last_wakeup != Wakeup::kNoRoom && can_wait_for_room(descriptor)) {
            back_off_ms = next_back_off_ms(back_off_ms, last_wakeup);
            last_wakeup = wait_for_room(descriptor, {back_off_ms});
            if (last_wakeup != Wakeup::kFailed)
                continue;
        }
        return {written, error};
    }
    return {written, 0};
}
