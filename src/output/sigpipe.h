#pragma once

// From start-up on, SIGPIPE is caught and passed over, whether the kernel or
// another process sends it and whatever disposition the process inherited.
// A write that meets a broken pipe returns its error instead.

// Ends the process by SIGPIPE, even when the inherited signal mask blocks it;
// where the kernel spares the process that signal (the first process of a PID
// namespace), exits with status 141, as a shell reports a SIGPIPE ending.
[[noreturn]] void end_by_sigpipe();
