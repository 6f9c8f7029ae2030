#include "output/line_printer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "output/descriptor_kind.h"

namespace {

// The times of docs/behaviour.md, "Slow and non-blocking output": no wait
// lasts longer before the write is tried again, since poll misses some states.
constexpr int longest_wait_ms = 1024;
// The first sleep after room that poll reported and the write refused.
constexpr int first_back_off_ms = 4;

// A would-block is waited out only where its owner asked for one by handing
// the descriptor over in non-blocking mode; on a blocking descriptor it is
// the owner's own limit running out (a send timeout, say) and ends the line.
bool can_wait_for_room(int descriptor)
{
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0 && poll_tells_room_on(descriptor);
}

// A time, of a type of its own so that it cannot be taken for a descriptor.
struct Milliseconds {
    int count;
};

// What one look at the descriptor, or one wait on it, found.
enum class Readiness : unsigned char {
    kRoom,     // it takes bytes again, or says so
    kNoRoom,   // a hang-up or an error only
    kNothing,  // no news: the time was up, or a signal came
    kFailed,   // the call itself could not be made
};

// select() folds errors into "writable", so its wake-up is taken for room.
Readiness select_for_room(int descriptor, Milliseconds time)
{
    if (descriptor >= FD_SETSIZE)
        return Readiness::kFailed;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(static_cast<unsigned>(descriptor), &writable);
    struct timeval timeout = {time.count / 1000, time.count % 1000 * 1000L};
    const int ready = select(descriptor + 1, nullptr, &writable, nullptr, &timeout);
    if (ready > 0)
        return Readiness::kRoom;
    return ready == 0 || errno == EINTR ? Readiness::kNothing : Readiness::kFailed;
}

// poll() refuses more descriptors than the file-count limit allows, even the
// one it is given; select() has no such rule, so a limit of 0 still waits.
Readiness poll_for_room(int descriptor, Milliseconds time)
{
    struct pollfd watch = {descriptor, POLLOUT, 0};
    const int ready = poll(&watch, 1, time.count);
    if (ready > 0)
        return (watch.revents & POLLOUT) != 0 ? Readiness::kRoom : Readiness::kNoRoom;
    if (ready == 0 || errno == EINTR)
        return Readiness::kNothing;
    return errno == EINVAL ? select_for_room(descriptor, time) : Readiness::kFailed;
}

enum class Wakeup : unsigned char {
    kUntold,      // no wait yet, or one that found no room and no news
    kRoomAtOnce,  // room said to be there already, without a sleep in poll
    kRoom,        // room that poll slept for until it came
    kNoRoom,      // a hang-up or an error only
    kFailed,      // the wait itself could not be made
};

Wakeup wakeup_after_sleeping(Readiness found)
{
    switch (found) {
    case Readiness::kRoom: return Wakeup::kRoom;
    case Readiness::kNoRoom: return Wakeup::kNoRoom;
    case Readiness::kNothing: return Wakeup::kUntold;
    case Readiness::kFailed: break;
    }
    return Wakeup::kFailed;
}

// Sleeps `back_off` whatever the descriptor says, then looks at it without
// waiting: room found then is taken as found at once. Otherwise poll()
// sleeps for the rest of the wait, and room ends it as soon as it comes.
Wakeup wait_for_room(int descriptor, Milliseconds back_off)
{
    // A sleep without the descriptor. A signal may end it early.
    if (back_off.count > 0)
        poll(nullptr, 0, back_off.count);
    const Readiness at_once = poll_for_room(descriptor, {0});
    if (at_once == Readiness::kRoom)
        return Wakeup::kRoomAtOnce;
    const int rest_ms = longest_wait_ms - back_off.count;
    if (at_once != Readiness::kNothing || rest_ms == 0)
        return wakeup_after_sleeping(at_once);
    return wakeup_after_sleeping(poll_for_room(descriptor, {rest_ms}));
}

// How long the next wait sleeps before it looks. Room found at once that the
// write then refused may be room that poll reports and the write never
// takes: the sleeps grow. Room that poll slept for and another writer took
// first, or a look that found none, says poll tells the truth: they start over.
int next_back_off_ms(int back_off_ms, Wakeup last_wakeup)
{
    if (last_wakeup != Wakeup::kRoomAtOnce)
        return 0;
    if (back_off_ms == 0)
        return first_back_off_ms;
    return back_off_ms * 2 < longest_wait_ms ? back_off_ms * 2 : longest_wait_ms;
}

// A line whose first write did not take it whole. Each turn takes the last
// write's answer (`count`, the first one's to begin with), then writes what
// is left: partial writes carried on, interruptions made again, would-blocks
// waited out, until the line is out or an error ends it. Never inlined, so
// that the usual run, whose first write takes the line, sets up none of it.
[[gnu::noinline]] LineResult carry_through(int descriptor, const char *line, size_t line_length, ssize_t count)
{
    size_t written = 0;
    // How the last wait since a byte went out ended, and how long the last
    // one slept before it looked.
    Wakeup last_wakeup = Wakeup::kUntold;
    int back_off_ms = 0;

    for (;; count = write(descriptor, line + written, line_length - written)) {
        if (count > 0) {
            written += static_cast<size_t>(count);
            if (written == line_length)
                return {written, 0};
            last_wakeup = Wakeup::kUntold;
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
}

}  // namespace

LineResult print_line(int descriptor, LineText text)
{
    // The line in one piece, so that each request is one plain write: a
    // file whose driver has no vectored write method takes each part of a
    // writev as a write of its own.
    char line[longest_line];
    memcpy(line, text.text(), text.length());
    line[text.length()] = '\n';
    const size_t line_length = text.length() + 1;
    // Nearly every line goes out whole in its first write.
    const ssize_t count = write(descriptor, line, line_length);
    if (count == static_cast<ssize_t>(line_length))
        return {line_length, 0};
    return carry_through(descriptor, line, line_length, count);
}
