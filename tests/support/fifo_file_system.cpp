#include "support/fifo_file_system.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/descriptors.h"

namespace {

pid_t spawn(std::vector<std::string> command, int standard_error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (standard_error >= 0)
        posix_spawn_file_actions_adddup2(&actions, standard_error, STDERR_FILENO);
    std::vector<char *> argv;
    for (auto &word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool is_fifo(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

std::unique_ptr<FifoFileSystem> FifoFileSystem::mount(std::string &why_not)
{
    if (FUSE_FIFO_DAEMON[0] == '\0') {
        why_not = "the FUSE test daemon was not built: it needs libfuse3 (apt-get install libfuse3-dev fuse3)";
        return nullptr;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not = std::string("no FUSE here: /dev/fuse: ") + strerror(errno);
        return nullptr;
    }
    std::string folder = testing::TempDir() + "hiya-fuse-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return nullptr;
    }
    Pipe errors = make_pipe();
    // In the foreground and single-threaded, so that one signal stops or
    // ends the whole daemon.
    const pid_t daemon = spawn({FUSE_FIFO_DAEMON, "-f", "-s", folder}, errors.write_end.get());
    errors.write_end.reset();
    if (daemon < 0) {
        ADD_FAILURE() << "could not start " << FUSE_FIFO_DAEMON;
        rmdir(folder.c_str());
        return nullptr;
    }
    std::unique_ptr<FifoFileSystem> file_system(new FifoFileSystem(folder, daemon));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!is_fifo(file_system->fifo_path())) {
        int status = 0;
        if (waitpid(daemon, &status, WNOHANG) == daemon) {
            file_system->daemon_ = -1;
            why_not = "the FUSE file system could not be mounted here: " + read_all(errors.read_end.get(), 1000);
            return nullptr;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            why_not = "the FUSE file system was not mounted within 10 s";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return file_system;
}

void FifoFileSystem::stop_daemon()
{
    int status = 0;
    kill(daemon_, SIGSTOP);
    waitpid(daemon_, &status, WUNTRACED);
}

void FifoFileSystem::kill_daemon()
{
    if (daemon_ < 0)
        return;
    kill(daemon_, SIGKILL);
    waitpid(daemon_, nullptr, 0);
    daemon_ = -1;
}

FifoFileSystem::~FifoFileSystem()
{
    kill_daemon();
    // Root unmounts itself; any other user through FUSE's set-user-ID helper.
    if (umount2(folder_.c_str(), MNT_DETACH) != 0) {
        const pid_t helper = spawn({"fusermount3", "-u", "-z", "-q", folder_}, -1);
        if (helper > 0)
            waitpid(helper, nullptr, 0);
    }
    rmdir(folder_.c_str());
}
