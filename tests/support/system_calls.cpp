#include "support/system_calls.h"

#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace {

// "name(arguments) = result", after the process id that qemu puts first.
bool parse(std::string line, SystemCall &call)
{
    call.line = line;
    if (hiya_is_emulated()) {
        const size_t after_pid = line.find_first_not_of("0123456789");
        if (after_pid == 0 || after_pid == std::string::npos || line[after_pid] != ' ')
            return false;
        line.erase(0, after_pid + 1);
    }
    const size_t open = line.find('(');
    const size_t equals = line.rfind(" = ");
    if (open == std::string::npos || open == 0 || line.find_first_of(" -+") < open)
        return false;
    call.name = line.substr(0, open);
    const size_t close = line.rfind(')', equals);
    call.arguments = line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    call.result = equals == std::string::npos ? "" : line.substr(equals + 3);
    return true;
}

}  // namespace

bool can_trace(std::string &why_not)
{
    if (!hiya_is_emulated() && std::string(STRACE_EXECUTABLE).empty()) {
        why_not = "strace is not installed";
        return false;
    }
    return true;
}

bool trace_shows_bytes() { return !hiya_is_emulated(); }

Trace trace(Launch launch, const std::vector<std::string> &strace_options)
{
    char path[] = "/tmp/hiya-trace-XXXXXX";
    close(mkstemp(path));
    if (hiya_is_emulated()) {
        launch.run_under = emulator_command();
        launch.run_under.insert(launch.run_under.end(), {"-strace", "-D", path});
    } else {
        launch.run_under = {STRACE_EXECUTABLE, "-q", "-o", path};
        launch.run_under.insert(launch.run_under.end(), strace_options.begin(), strace_options.end());
    }
    Trace result;
    {
        HiyaProcess hiya(launch);
        result.ending = hiya.wait_for_end();
        result.standard_error = hiya.standard_error();
    }
    std::istringstream lines(file_contents(path));
    unlink(path);

    // strace starts with hiya's execve; qemu loads hiya itself and shows none.
    bool after_exec = hiya_is_emulated();
    for (std::string line; std::getline(lines, line);) {
        SystemCall call;
        if (!parse(line, call))
            continue;
        if (after_exec)
            result.calls.push_back(call);
        after_exec = after_exec || call.name == "execve";
    }
    return result;
}

std::vector<SystemCall> write_requests(const Trace &trace)
{
    static const char *const kWriteFamily[] = {"write", "writev", "pwrite64", "pwritev", "pwritev2"};
    std::vector<SystemCall> writes;
    for (const auto &call : trace.calls) {
        for (const char *name : kWriteFamily) {
            if (call.name == name && call.arguments.rfind("1,", 0) == 0)
                writes.push_back(call);
        }
    }
    return writes;
}

std::string carried_bytes(const SystemCall &call)
{
    // Every quoted string in the arguments, with strace's escapes undone.
    std::string bytes;
    bool quoted = false;
    for (size_t i = 0; i < call.arguments.size(); ++i) {
        const char c = call.arguments[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted && c == '\\' && i + 1 < call.arguments.size()) {
            const char escaped = call.arguments[++i];
            switch (escaped) {
            case 'n': bytes += '\n'; break;
            case 't': bytes += '\t'; break;
            case 'r': bytes += '\r'; break;
            default:
                if (escaped >= '0' && escaped <= '7') {
                    int value = escaped - '0';
                    for (int digits = 1; digits < 3 && i + 1 < call.arguments.size() &&
                                         call.arguments[i + 1] >= '0' && call.arguments[i + 1] <= '7';
                         ++digits)
                        value = value * 8 + (call.arguments[++i] - '0');
                    bytes += static_cast<char>(value);
                } else {
                    bytes += escaped;
                }
            }
        } else if (quoted) {
            bytes += c;
        }
    }
    return bytes;
}
