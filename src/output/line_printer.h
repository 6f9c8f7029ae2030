#pragma once

#include <stddef.h>

// What became of one line handed to a descriptor.
struct LineResult {
    size_t bytes_written;  // of the text and its line feed together
    int error;             // errno value that stopped the line; 0 when it went out whole
};

// Writes `text` and a line feed to `descriptor` as one write request, carried
// through partial writes, interruptions and waits for room by the rules of
// docs/behaviour.md, "Slow and non-blocking output". Stops at the first other
// error.
LineResult print_line(int descriptor, const char *text);
