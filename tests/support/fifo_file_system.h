#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

// A FUSE file system of the test's own, mounted in a fresh folder, that holds
// one FIFO and keeps no attribute cached: every look at the FIFO's
// attributes asks its daemon, which the test can stop or kill while the FIFO
// itself goes on working. Unmounted, its daemon ended, when destroyed.
class FifoFileSystem {
public:
    // Mounts it; null, with the reason in `why_not`, where this machine or
    // build cannot (no /dev/fuse, no libfuse3, a mount refused).
    static std::unique_ptr<FifoFileSystem> mount(std::string &why_not);
    FifoFileSystem(const FifoFileSystem &) = delete;
    FifoFileSystem &operator=(const FifoFileSystem &) = delete;
    ~FifoFileSystem();

    std::string fifo_path() const { return folder_ + "/fifo"; }

    // SIGSTOP: requests wait, unanswered.
    void stop_daemon();
    // SIGKILL: the kernel aborts the connection, and requests fail.
    void kill_daemon();

private:
    FifoFileSystem(std::string folder, pid_t daemon) : folder_(std::move(folder)), daemon_(daemon) {}

    std::string folder_;
    pid_t daemon_;
};
