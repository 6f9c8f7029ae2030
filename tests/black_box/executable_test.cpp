// hiya as a file and as a sequence of system calls.

#include <elf.h>
#include <stdint.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hiya_process.h"
#include "support/system_calls.h"

namespace {

// The fields the checks need, from a 32- or 64-bit ELF file of either byte order.
class ElfImage {
public:
    explicit ElfImage(const std::string &path) : bytes_(file_contents(path)) {}

    bool is_elf() const { return bytes_.size() >= sizeof(Elf64_Ehdr) && bytes_.compare(0, SELFMAG, ELFMAG) == 0; }
    bool is_64_bit() const { return byte(EI_CLASS) == ELFCLASS64; }
    bool is_big_endian() const { return byte(EI_DATA) == ELFDATA2MSB; }

    uint64_t type() const { return number(16, 2); }
    uint64_t machine() const { return number(18, 2); }
    uint64_t segment_count() const { return number(is_64_bit() ? 56 : 44, 2); }

    struct Segment {
        uint64_t type;
        uint64_t flags;
        uint64_t offset;
        uint64_t size;
    };
    Segment segment(uint64_t index) const
    {
        const unsigned word = is_64_bit() ? 8 : 4;
        const uint64_t table = number(is_64_bit() ? 32 : 28, word);
        const uint64_t entry = table + index * number(is_64_bit() ? 54 : 42, 2);
        if (is_64_bit())
            return {number(entry, 4), number(entry + 4, 4), number(entry + 8, 8), number(entry + 32, 8)};
        return {number(entry, 4), number(entry + 24, 4), number(entry + 4, 4), number(entry + 16, 4)};
    }

    // The tags of a dynamic segment's entries, up to its DT_NULL.
    std::vector<uint64_t> dynamic_tags(const Segment &dynamic) const
    {
        const unsigned word = is_64_bit() ? 8 : 4;
        std::vector<uint64_t> tags;
        for (uint64_t at = dynamic.offset; at + 2 * word <= dynamic.offset + dynamic.size; at += 2 * word) {
            const uint64_t tag = number(at, word);
            if (tag == DT_NULL)
                break;
            tags.push_back(tag);
        }
        return tags;
    }

private:
    unsigned byte(size_t offset) const { return offset < bytes_.size() ? static_cast<unsigned char>(bytes_[offset]) : 0; }

    uint64_t number(uint64_t offset, unsigned size) const
    {
        uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            const unsigned shift = 8 * (is_big_endian() ? size - 1 - i : i);
            value |= static_cast<uint64_t>(byte(offset + i)) << shift;
        }
        return value;
    }

    std::string bytes_;
};

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What hiya must never touch: files, its input, or its descriptors. Reading
// a descriptor's flags or asking whether it is a terminal changes nothing.
bool touches_what_it_must_not(const SystemCall &call)
{
    static const std::set<std::string> kNever = {
        "open", "openat", "openat2", "creat", "read", "readv", "pread64", "preadv", "preadv2",
        "close", "close_range", "dup", "dup2", "dup3", "lseek", "_llseek", "ftruncate"};
    if (kNever.count(call.name) != 0)
        return true;
    if (call.name == "fcntl" || call.name == "fcntl64")
        return call.arguments.find("F_GETFL") == std::string::npos;
    if (call.name == "ioctl")
        return call.arguments.find("TCGETS") == std::string::npos;
    return false;
}

}  // namespace

TEST(Executable, IsStaticForItsMachineAndNoSegmentIsBothWritableAndExecutable)
{
    const ElfImage image(HIYA_EXECUTABLE);
    ASSERT_TRUE(image.is_elf());
    // The publisher's build is a plain static program; a distribution's is
    // a static PIE, whose dynamic segment serves only its own relocation.
    const bool static_pie = image.type() == ET_DYN;
    if (!static_pie) {
        EXPECT_EQ(image.type(), ET_EXEC);
    }
    if (HIYA_ELF_MACHINE != EM_NONE) {
        EXPECT_EQ(image.machine(), HIYA_ELF_MACHINE);
    }
    ASSERT_GT(image.segment_count(), 0U);
    for (uint64_t i = 0; i < image.segment_count(); ++i) {
        const ElfImage::Segment segment = image.segment(i);
        EXPECT_NE(segment.type, PT_INTERP) << "asks for a program interpreter";
        if (segment.type == PT_DYNAMIC) {
            EXPECT_TRUE(static_pie) << "a program that is not position-independent has dynamic linking information";
            for (const uint64_t tag : image.dynamic_tags(segment))
                EXPECT_NE(tag, static_cast<uint64_t>(DT_NEEDED)) << "names a shared library it needs";
        }
        EXPECT_FALSE((segment.flags & PF_W) && (segment.flags & PF_X)) << "segment " << i;
    }
}

class SystemCalls : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why_not;
        if (!can_trace(why_not))
            GTEST_SKIP() << why_not;
    }

    // hiya traced to its end with standard output on a fresh pipe, which
    // must carry its two lines.
    static Trace traced_through_pipe()
    {
        Pipe pipe = make_pipe();
        Launch launch;
        launch.standard_output = pipe.write_end.get();
        const Trace run = trace(launch);
        pipe.write_end.reset();
        EXPECT_EQ(read_all(pipe.read_end.get()), "20\nhiya\n");
        return run;
    }
};

TEST_F(SystemCalls, RunTouchesNothingButStandardOutputAndWritesTwoLines)
{
    const Trace run = traced_through_pipe();
    EXPECT_EQ(run.ending, "exit 0");
    EXPECT_EQ(run.standard_error, "");

    for (const auto &call : run.calls)
        EXPECT_FALSE(touches_what_it_must_not(call)) << call.line;
    const std::vector<SystemCall> writes = write_requests(run);
    ASSERT_EQ(writes.size(), 2U);
    EXPECT_EQ(writes[0].result, "3") << writes[0].line;
    EXPECT_EQ(writes[1].result, "5") << writes[1].line;
    if (trace_shows_bytes()) {
        EXPECT_EQ(carried_bytes(writes[0]), "20\n") << writes[0].line;
        EXPECT_EQ(carried_bytes(writes[1]), "hiya\n") << writes[1].line;
    }
}

// The publisher's budget for the musl build: musl's own start-up (the thread
// pointer and id) and the SIGPIPE handler, then the lines; no memory mapped,
// nothing looked up. Another musl release may start up otherwise.
TEST_F(SystemCalls, MuslStartUpMapsNoMemoryAndLooksNothingUp)
{
    if (!HIYA_LIBC_IS_MUSL)
        GTEST_SKIP() << "the budget is the musl build's; this one links glibc";
    const Trace run = traced_through_pipe();
    const std::vector<SystemCall> writes = write_requests(run);
    ASSERT_FALSE(writes.empty());
    const std::set<std::string> start_up = {"arch_prctl", "set_thread_area", "set_tls", "set_tid_address",
                                            "rt_sigprocmask", "rt_sigaction"};
    for (const auto &call : run.calls) {
        if (call.name == writes[0].name)
            break;
        EXPECT_EQ(start_up.count(call.name), 1U) << call.line;
    }
}

TEST_F(SystemCalls, BrokenPipeEndsAfterTheFirstLineIsTried)
{
    Pipe pipe = make_pipe();
    pipe.read_end.reset();
    Launch launch;
    launch.standard_output = pipe.write_end.get();
    const Trace run = trace(launch);
    EXPECT_EQ(run.ending, "signal SIGPIPE");
    const std::vector<SystemCall> writes = write_requests(run);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0].result.rfind("-1 ", 0), 0U) << writes[0].line;
    EXPECT_TRUE(ends_with(writes[0].result, "(Broken pipe)")) << writes[0].line;
}
