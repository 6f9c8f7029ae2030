#pragma once

#include <stddef.h>

// What became of one line handed to a descriptor.
struct LineResult {
    size_t bytes_written;  // of the text and its line feed together
    int error;             // errno value that stopped the line; 0 when it went out whole
};

// Writes `text` and a line feed to `descriptor` as one write request, carried
// through partial writes, interruptions and, on a pipe, socket or terminal in
// non-blocking mode, waits for room. Each wait lasts at most about a second
// and is followed by the write again. A wait that found room at once and
// whose write still would block makes the next one sleep first, a little
// longer each time; a wait that slept until room came, or found none, or a
// byte that goes out, starts the sleeps over. A wait that ends with a
// hang-up or an error only is followed by one more write, and is not made
// again until a byte has gone out. Stops at the first other error.
LineResult print_line(int descriptor, const char *text);
