// Starts each program many times with standard output on /dev/null and
// prints how long a run takes, next to figures that noise cannot move.
//
//   startup_bench [--rounds N] [--runs N] -b LABEL PATH [ARG...] -p LABEL PATH [ARG...] ...
//
// Within a round the programs take turns run by run, so drift of the machine
// hits all alike, each pass in another order of a balanced Latin square, so
// that each program follows every other equally often and none always pays
// for the caches that one particular program before it spoiled. Each figure
// is the median over rounds of the median run of the round. Each baseline
// (-b) gives a column of ratios to it.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Program {
    std::string label;
    std::vector<std::string> command;
    bool baseline;
    std::vector<double> microseconds_per_run;  // one figure a round
};

struct Settings {
    int rounds = 20;
    int runs = 300;
    std::vector<Program> programs;
};

[[noreturn]] void usage(const char *message)
{
    fprintf(stderr, "startup_bench: %s\nusage: startup_bench [--rounds N] [--runs N] {-b|-p} LABEL PATH [ARG...] ...\n",
            message);
    exit(2);
}

int positive_number(const char *text)
{
    char *end = nullptr;
    const long value = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 1 || value > 1000000)
        usage("a count must be a whole number from 1 to 1000000");
    return static_cast<int>(value);
}

Settings parse(int argc, char **argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (!settings.programs.empty() && word != "-p" && word != "-b") {
            settings.programs.back().command.push_back(word);
        } else if (word == "--rounds" && i + 1 < argc) {
            settings.rounds = positive_number(argv[++i]);
        } else if (word == "--runs" && i + 1 < argc) {
            settings.runs = positive_number(argv[++i]);
        } else if ((word == "-p" || word == "-b") && i + 2 < argc) {
            settings.programs.push_back({argv[i + 1], {argv[i + 2]}, word == "-b", {}});
            i += 2;
        } else {
            usage(("unexpected argument " + word).c_str());
        }
    }
    if (settings.programs.empty())
        usage("no program given");
    return settings;
}

std::vector<char *> pointers_to(std::vector<std::string> &words)
{
    std::vector<char *> pointers;
    for (auto &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs a command to its end with standard input and output on the given
// descriptors, standard error on `error`, and returns its wait status.
int run(std::vector<std::string> command, int output, int error, char **environment = environ)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, error, 2);
    std::vector<char *> argv = pointers_to(command);
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

double now_in_microseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double median(std::vector<double> figures)
{
    std::sort(figures.begin(), figures.end());
    const size_t middle = figures.size() / 2;
    return figures.size() % 2 ? figures[middle] : (figures[middle - 1] + figures[middle]) / 2;
}

bool on_path(const char *tool)
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int status = run({"sh", "-c", std::string("command -v ") + tool}, null, null);
    close(null);
    return status == 0;
}

// Runs a tool with standard error and standard output caught in a file,
// and returns what it printed there.
std::string output_of(std::vector<std::string> command, char **environment = environ)
{
    char path[] = "/tmp/startup-bench-XXXXXX";
    const int file = mkstemp(path);
    unlink(path);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    run(std::move(command), null, file, environment);
    close(null);
    std::string text;
    char buffer[4096];
    ssize_t count;
    off_t offset = 0;
    while ((count = pread(file, buffer, sizeof buffer, offset)) > 0) {
        text.append(buffer, static_cast<size_t>(count));
        offset += count;
    }
    close(file);
    return text;
}

// User-space instructions of one run, with an empty environment so that the
// figure is the program's own and not the size of this shell's environment.
std::string instructions(const Program &program)
{
    std::vector<std::string> command = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    command.insert(command.end(), program.command.begin(), program.command.end());
    char *empty_environment[] = {nullptr};
    const std::string report = output_of(command, empty_environment);
    const size_t at = report.find("Collected : ");
    if (at == std::string::npos)
        return "n/a";
    return std::to_string(strtoull(report.c_str() + at + 12, nullptr, 10));
}

// System calls after exec, the exec itself not counted.
std::string system_calls(const Program &program)
{
    char path[] = "/tmp/startup-bench-trace-XXXXXX";
    close(mkstemp(path));
    std::vector<std::string> command = {"strace", "-q", "-o", path};
    command.insert(command.end(), program.command.begin(), program.command.end());
    output_of(command);
    std::ifstream trace(path);
    unlink(path);
    int calls = -1;
    bool after_exec = false;
    for (std::string line; std::getline(trace, line);) {
        if (line.rfind("execve(", 0) == 0)
            after_exec = true;
        else if (after_exec && line.find('(') != std::string::npos && line.rfind("---", 0) != 0 &&
                 line.rfind("+++", 0) != 0)
            ++calls;
    }
    return after_exec ? std::to_string(calls + 1) : "n/a";
}

std::string stripped_size(const Program &program)
{
    char path[] = "/tmp/startup-bench-stripped-XXXXXX";
    close(mkstemp(path));
    std::string executable = program.command.front();
    if (executable.find('/') == std::string::npos)
        executable = "/usr/bin/" + executable;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int status = run({"strip", "-o", path, executable}, null, null);
    close(null);
    struct stat file;
    const bool measured = status == 0 && stat(path, &file) == 0;
    unlink(path);
    return measured ? std::to_string(file.st_size) : "n/a";
}

// Orders of COUNT programs in which each follows every other equally often
// (Williams's design): rows 0, n-1, 1, n-2, ... shifted by each row number;
// for an odd count the same rows reversed too.
std::vector<std::vector<size_t>> balanced_orders(size_t count)
{
    std::vector<size_t> first;
    for (size_t k = 0, low = 0, high = count; k < count; ++k)
        first.push_back(k % 2 == 0 ? low++ : --high);
    std::vector<std::vector<size_t>> orders;
    for (size_t shift = 0; shift < count; ++shift) {
        std::vector<size_t> order;
        for (const size_t k : first)
            order.push_back((k + shift) % count);
        orders.push_back(order);
    }
    if (count % 2 == 1) {
        for (size_t row = 0; row < count; ++row)
            orders.emplace_back(orders[row].rbegin(), orders[row].rend());
    }
    return orders;
}

// One round: the programs take turns run by run, so whatever the machine is
// doing meanwhile falls on all of them alike, each pass in the next of the
// balanced orders; each gets the median of its runs.
void time_one_round(Settings &settings, int round, const std::vector<std::vector<size_t>> &orders)
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::vector<double>> times(settings.programs.size());
    for (int i = 0; i < settings.runs; ++i) {
        const auto pass = static_cast<size_t>(round) * static_cast<size_t>(settings.runs) + static_cast<size_t>(i);
        for (const size_t k : orders[pass % orders.size()]) {
            const double start = now_in_microseconds();
            run(settings.programs[k].command, null, STDERR_FILENO);
            times[k].push_back(now_in_microseconds() - start);
        }
    }
    for (size_t k = 0; k < settings.programs.size(); ++k)
        settings.programs[k].microseconds_per_run.push_back(median(times[k]));
    close(null);
}

// Children inherit the processor, so no run pays for moving between them.
void stay_on_this_processor()
{
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(static_cast<size_t>(sched_getcpu()), &here);
    sched_setaffinity(0, sizeof here, &here);
}

}  // namespace

int main(int argc, char **argv)
{
    Settings settings = parse(argc, argv);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (const Program &program : settings.programs) {
        if (run(program.command, null, null) != 0) {
            fprintf(stderr, "startup_bench: %s does not run cleanly\n", program.label.c_str());
            return 1;
        }
    }
    close(null);

    stay_on_this_processor();
    const auto orders = balanced_orders(settings.programs.size());
    for (int round = 0; round < settings.rounds; ++round)
        time_one_round(settings, round, orders);

    const bool have_valgrind = on_path("valgrind");
    const bool have_strace = on_path("strace");
    std::vector<std::pair<std::string, double>> baselines;
    for (const Program &program : settings.programs) {
        if (program.baseline)
            baselines.emplace_back(program.label, median(program.microseconds_per_run));
    }
    printf("%d rounds of %d runs each, on one processor, in balanced orders; median time of one run, standard "
           "output on /dev/null\n\n",
           settings.rounds, settings.runs);
    // "µ" and "×" take two bytes each but one column.
    printf("| %-24s | %10s |", "program", "µs/run");
    for (const auto &[label, time] : baselines)
        printf(" %*s |", static_cast<int>(std::max<size_t>(label.size(), 5) + 3), ("× " + label).c_str());
    printf(" %12s | %9s | %14s |\n", "instructions", "syscalls", "stripped bytes");
    printf("|%s|%s|", std::string(26, '-').c_str(), std::string(11, '-').c_str());
    for (const auto &[label, time] : baselines)
        printf("%s|", std::string(std::max<size_t>(label.size(), 5) + 4, '-').c_str());
    printf("%s|%s|%s|\n", std::string(14, '-').c_str(), std::string(11, '-').c_str(), std::string(16, '-').c_str());
    for (const Program &program : settings.programs) {
        const double time = median(program.microseconds_per_run);
        printf("| %-24s | %9.1f |", program.label.c_str(), time);
        for (const auto &[label, baseline] : baselines)
            printf(" %*.3f |", static_cast<int>(std::max<size_t>(label.size(), 5) + 2), time / baseline);
        printf(" %12s | %9s | %14s |\n", have_valgrind ? instructions(program).c_str() : "n/a",
               have_strace ? system_calls(program).c_str() : "n/a", stripped_size(program).c_str());
    }
    return 0;
}
