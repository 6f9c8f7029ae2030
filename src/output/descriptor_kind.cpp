#include "output/descriptor_kind.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

bool poll_tells_room_on(int descriptor)
{
    // Only a pipe or FIFO has a pipe size, and only a socket a socket type.
    if (fcntl(descriptor, F_GETPIPE_SZ) > 0)
        return true;
    int type = 0;
    socklen_t type_length = sizeof type;
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0)
        return true;
    return isatty(descriptor) == 1;
}
