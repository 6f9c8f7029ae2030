#pragma once

// True for the descriptors that tell poll() when room comes: a pipe or FIFO,
// a socket, and a terminal. Each kind is known by a call that only it
// answers, on the open file itself: no attribute of a file system is asked
// for, so a FIFO on a file system whose daemon has gone or does not answer
// is still told, and no struct stat has fields too narrow for the answer.
bool poll_tells_room_on(int descriptor);
