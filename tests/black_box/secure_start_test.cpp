// hiya started securely: a set-user-ID copy, made by root and run by another
// user, so that the C library's secure start-up checks descriptors 0 to 2
// before hiya's own code runs. What follows are that start-up's rules, which
// differ between musl and glibc.

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hiya_process.h"

namespace {

const std::string kAnotherUser = "65534";  // nobody, in Debian and most others

const char *const kCrash = "crash";

struct SecureStartCase {
    const char *name;
    int file_count_limit;  // -1 for none
    bool standard_input_closed;
    bool standard_output_closed;
    bool standard_error_closed;
    bool without_dev;  // in a root that has nothing but hiya, so no /dev/null
    const char *musl_ending;  // kCrash: ended by musl's crash, whose signal is the architecture's
    const char *glibc_ending;
};

std::string secure_case_name(const testing::TestParamInfo<SecureStartCase> &info) { return info.param.name; }

// musl's start-up polls descriptors 0 to 2, which a file-count limit under 3
// refuses (EINVAL), and then stops the process by its crash (SIGSEGV, or
// SIGILL where that is an undefined instruction); glibc's does not poll. Both
// open /dev/null on a closed one, and stop the process where that fails;
// glibc opens it read-only for standard output, so both writes then fail.
const SecureStartCase kSecureStartCases[] = {
    {"AllOpen", -1, false, false, false, false, "exit 0", "exit 0"},
    {"FileCountLimit0", 0, false, false, false, false, kCrash, "exit 0"},
    {"FileCountLimit2", 2, false, false, false, false, kCrash, "exit 0"},
    {"FileCountLimit3", 3, false, false, false, false, "exit 0", "exit 0"},
    {"StandardInputClosed", -1, true, false, false, false, "exit 0", "exit 0"},
    {"StandardOutputClosed", -1, false, true, false, false, "exit 0", "exit 1"},
    {"StandardErrorClosed", -1, false, false, true, false, "exit 0", "exit 0"},
    {"AllOpenWithoutDev", -1, false, false, false, true, "exit 0", "exit 0"},
    {"StandardInputClosedWithoutDev", -1, true, false, false, true, kCrash, "signal SIGSEGV"},
    {"StandardOutputClosedWithoutDev", -1, false, true, false, true, kCrash, "signal SIGSEGV"},
    {"StandardErrorClosedWithoutDev", -1, false, false, true, true, kCrash, "signal SIGSEGV"},
};

class SecureStart : public testing::TestWithParam<SecureStartCase> {
protected:
    void SetUp() override
    {
        if (hiya_is_emulated())
            GTEST_SKIP() << "the kernel starts the emulator, not hiya, so a set-user-ID bit on hiya gives no secure start";
        if (geteuid() != 0)
            GTEST_SKIP() << "only root can make a set-user-ID copy of hiya owned by another user than the one it runs as";
        // A machine of busybox alone has none of util-linux's setpriv and
        // prlimit.
        for (const char *tool : {"/usr/bin/setpriv", "/usr/bin/prlimit"}) {
            if (access(tool, X_OK) != 0)
                GTEST_SKIP() << "no " << tool << " (util-linux) here, to run the copy as another user";
        }
        char folder_template[] = "/tmp/hiya-secure-XXXXXX";
        ASSERT_NE(mkdtemp(folder_template), nullptr);
        folder_ = folder_template;
        copy_ = folder_ + "/hiya";
        std::filesystem::copy_file(HIYA_EXECUTABLE, copy_);
        ASSERT_EQ(chown(copy_.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(copy_.c_str(), 04755), 0);
        ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
        struct statvfs file_system = {};
        ASSERT_EQ(statvfs(folder_.c_str(), &file_system), 0);
        if (file_system.f_flag & ST_NOSUID)
            GTEST_SKIP() << "/tmp is mounted nosuid, so the copy's set-user-ID bit would be ignored";
        if (no_new_privileges())
            GTEST_SKIP() << "the tests run with no_new_privs, so the copy's set-user-ID bit would be ignored";
    }

    void TearDown() override
    {
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    static bool no_new_privileges()
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("NoNewPrivs:", 0) == 0)
                return line.find('1') != std::string::npos;
        }
        return false;
    }

    // The copy run as another user (by chroot in a root of its own where
    // there is to be no /dev), under the case's limit, with standard error
    // closed by a shell where the case closes it. hiya's own path, which the
    // launch adds at the end, is an argument of the copy, which ignores it.
    std::vector<std::string> command(const SecureStartCase &run) const
    {
        std::vector<std::string> command;
        if (run.standard_error_closed)
            command = {"/bin/sh", "-c", "exec \"$@\" 2>&-", "sh"};
        if (run.without_dev) {
            command.insert(command.end(),
                           {"/usr/sbin/chroot", "--userspec=" + kAnotherUser + ":" + kAnotherUser, folder_, "/hiya"});
            return command;
        }
        command.insert(command.end(), {"/usr/bin/setpriv", "--reuid=" + kAnotherUser, "--regid=" + kAnotherUser,
                                       "--clear-groups", "--"});
        if (run.file_count_limit >= 0)
            command.insert(command.end(), {"/usr/bin/prlimit", "--nofile=" + std::to_string(run.file_count_limit), "--"});
        command.push_back(copy_);
        return command;
    }

    std::string folder_;
    std::string copy_;
};

TEST_P(SecureStart, EndsAsItsCLibraryStartsIt)
{
    const SecureStartCase &run = GetParam();
    Pipe output = make_pipe();
    Launch launch;
    launch.standard_output = run.standard_output_closed ? kClosed : output.write_end.get();
    launch.standard_input = run.standard_input_closed ? kClosed : kInherit;
    launch.run_under = command(run);
    HiyaProcess hiya(launch);
    output.write_end.reset();
    const std::string arrived = read_all(output.read_end.get());
    std::string expected_ending = HIYA_LIBC_IS_MUSL ? run.musl_ending : run.glibc_ending;
    if (expected_ending == kCrash) {
        if (std::string(HIYA_MUSL_CRASH_SIGNAL).empty())
            GTEST_SKIP() << "architectures.table gives no signal of musl's crash on this architecture";
        expected_ending = std::string("signal ") + HIYA_MUSL_CRASH_SIGNAL;
    }
    EXPECT_EQ(hiya.wait_for_end(), expected_ending);
    const bool lines_reach_the_pipe = expected_ending == std::string("exit 0") && !run.standard_output_closed;
    EXPECT_EQ(arrived, lines_reach_the_pipe ? "20\nhiya\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SecureStart, testing::ValuesIn(kSecureStartCases), secure_case_name);

}  // namespace
