// Every sequence of kernel answers to hiya's writes and waits, up to a depth,
// on the real executable, held against what docs/behaviour.md says hiya does.

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documented_behaviour.h"
#include "support/case_name.h"
#include "support/descriptors.h"
#include "support/kernel_answers.h"

namespace {

// Every schedule of up to `depth` answers is tried, with every answer to the
// first `every_answer_depth` calls. Past them, only a schedule in which hiya
// has waited, or waits next, goes on, since the deeper rules are the waits'
// own; a write is answered only through, cut short by one byte or
// would-block, the answers that the wait rules turn on, and a wait every
// way. Only a non-blocking output waits, so only there is it worth going
// deeper.
struct ScheduledOutput {
    std::string name;
    OutputKind kind;
    size_t depth;
    size_t every_answer_depth = 4;
};

// One run's standard output, and what reached it once hiya has ended.
class RunOutput {
public:
    explicit RunOutput(OutputKind kind)
    {
        if (kind == OutputKind::kRegularFile)
            file_ = make_unnamed_file();
        else
            pipe_ = make_pipe(kind == OutputKind::kNonBlockingPipe ? O_NONBLOCK : 0);
    }

    int hiya_end() const { return file_.get() >= 0 ? file_.get() : pipe_.write_end.get(); }

    std::string arrived()
    {
        if (file_.get() >= 0)
            return file_contents(file_.get());
        pipe_.write_end.reset();
        return read_all(pipe_.read_end.get());
    }

private:
    Pipe pipe_;
    Descriptor file_;
};

// The answers the tracer gives to `call`: every one it can, or for a write
// only those the wait rules turn on.
std::vector<KernelAnswer> answers_to(const AnsweredCall &call, bool every_answer)
{
    using Kind = KernelAnswer::Kind;
    std::vector<KernelAnswer> answers{{Kind::kThrough}};
    if (call.kind == AnsweredCall::Kind::kWait) {
        // Zero is a time-out; only poll tells a hang-up from room, and only
        // poll is given up for select.
        const bool poll = call.polls;
        answers.push_back({Kind::kZero});
        if (poll)
            answers.push_back({Kind::kHangUp});
        for (const int error : {EINTR, ENOMEM})
            answers.push_back({Kind::kError, 0, error});
        if (poll)
            answers.push_back({Kind::kError, 0, EINVAL});
        return answers;
    }
    if (!every_answer) {
        if (call.asked > 1)
            answers.push_back({Kind::kPartial, 1});
        answers.push_back({Kind::kError, 0, EAGAIN});
        return answers;
    }
    for (size_t bytes = 1; bytes < call.asked; ++bytes)
        answers.push_back({Kind::kPartial, bytes});
    answers.push_back({Kind::kZero});
    for (const int error : {EINTR, EAGAIN, EIO, ENOSPC, EPIPE, EFBIG})
        answers.push_back({Kind::kError, 0, error});
    return answers;
}

// A run in the terms docs/behaviour.md is written in.
Outcome outcome_of(const AnsweredRun &run, std::string arrived)
{
    Outcome outcome{std::move(arrived), run.ending, {}};
    for (const auto &call : run.calls) {
        const std::string time = " " + std::to_string(call.timeout_ms) + " ms";
        if (call.kind == AnsweredCall::Kind::kWrite)
            outcome.calls.push_back("write " + call.bytes);
        else if (call.kind == AnsweredCall::Kind::kSleep)
            outcome.calls.push_back("sleep" + time);
        else
            outcome.calls.push_back((call.polls ? "wait in poll" : "wait in select") +
                                    time);
    }
    for (size_t other = 0; other < run.other_writes; ++other)
        outcome.calls.push_back("a write to another descriptor");
    return outcome;
}

class EverySchedule : public testing::TestWithParam<ScheduledOutput> {
protected:
    void SetUp() override
    {
        std::string why_not;
        if (!can_answer_kernel_calls(why_not))
            GTEST_SKIP() << why_not;
    }
};

TEST_P(EverySchedule, EndsAsDocumented)
{
    const OutputKind kind = GetParam().kind;
    // A slow machine (an emulated processor) may bound the depth.
    const size_t depth = HIYA_SCHEDULE_DEPTH_LIMIT > 0 ? std::min<size_t>(GetParam().depth, HIYA_SCHEDULE_DEPTH_LIMIT)
                                                       : GetParam().depth;
    size_t tried = 0;
    size_t differing = 0;
    std::vector<Schedule> to_try{{}};
    while (!to_try.empty()) {
        const Schedule schedule = std::move(to_try.back());
        to_try.pop_back();
        RunOutput output(kind);
        Launch launch;
        launch.standard_output = output.hiya_end();
        const AnsweredRun run = run_with_answers(launch, schedule);
        const Outcome seen = outcome_of(run, output.arrived());
        const Outcome documented = documented_outcome(kind, schedule);
        ++tried;
        if (seen != documented) {
            ++differing;
            ADD_FAILURE() << describe(schedule) << "\n  documented: " << describe(documented)
                          << "\n  hiya:       " << describe(seen);
        }
        // The next call hiya made past this schedule is answered every way
        // the depth allows; sleeps take no answers.
        std::vector<AnsweredCall> answered;
        for (const auto &call : run.calls) {
            if (call.kind != AnsweredCall::Kind::kSleep)
                answered.push_back(call);
        }
        const bool every_answer = schedule.size() < GetParam().every_answer_depth;
        // Whether hiya has waited by the call to be answered next.
        bool waits = false;
        for (size_t call = 0; call < answered.size() && call <= schedule.size(); ++call)
            waits = waits || answered[call].kind == AnsweredCall::Kind::kWait;
        if (schedule.size() < depth && answered.size() > schedule.size() && (every_answer || waits)) {
            for (const auto &answer : answers_to(answered[schedule.size()], every_answer)) {
                to_try.push_back(schedule);
                to_try.back().push_back(answer);
            }
        }
    }
    std::cout << tried << " schedules of up to " << depth << " answers tried on a " << GetParam().name << ", "
              << differing << " differ from docs/behaviour.md"
              << (depth < GetParam().depth ? " (bounded from " + std::to_string(GetParam().depth) + " here)" : "")
              << "\n";
    RecordProperty("schedules", static_cast<int>(tried));
}

INSTANTIATE_TEST_SUITE_P(Outputs, EverySchedule,
                         testing::Values(ScheduledOutput{"regular_file", OutputKind::kRegularFile, 4},
                                         ScheduledOutput{"blocking_pipe", OutputKind::kBlockingPipe, 4},
                                         ScheduledOutput{"non_blocking_pipe", OutputKind::kNonBlockingPipe, 6}),
                         case_name<ScheduledOutput>);

// A long schedule on the non-blocking pipe, and the sleeps hiya must take
// before its waits.
struct BackOffCase {
    std::string name;
    Schedule schedule;
    std::vector<long> sleeps_ms;
};

using Kind = KernelAnswer::Kind;
const KernelAnswer kThrough{Kind::kThrough};
const KernelAnswer kWouldBlock{Kind::kError, 0, EAGAIN};
const KernelAnswer kNoNews{Kind::kZero};
const KernelAnswer kOneByte{Kind::kPartial, 1};

// `times` waits whose look finds room at once and whose write is refused.
Schedule refused_at_once(int times)
{
    Schedule schedule;
    for (int time = 0; time < times; ++time)
        schedule.insert(schedule.end(), {kWouldBlock, kThrough});
    return schedule;
}

// The parts one after another: of a schedule, or of a list of sleeps.
template <typename Item>
std::vector<Item> joined(std::initializer_list<std::vector<Item>> parts)
{
    std::vector<Item> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<long> kToTheCap = {4, 8, 16, 32, 64, 128, 256, 512, 1024};

class BackOff : public testing::TestWithParam<BackOffCase> {
protected:
    void SetUp() override
    {
        std::string why_not;
        if (!can_answer_kernel_calls(why_not))
            GTEST_SKIP() << why_not;
    }
};

// Deeper than the exhaustive schedules go: the sleeps double up to their cap
// and stay there, every wait's time stays within 0..1024 ms, and a byte that
// goes out or a wait that slept until room came starts them over.
TEST_P(BackOff, SleepsStayWithinTheCapAndStartOver)
{
    RunOutput output(OutputKind::kNonBlockingPipe);
    Launch launch;
    launch.standard_output = output.hiya_end();
    const AnsweredRun run = run_with_answers(launch, GetParam().schedule);
    const Outcome seen = outcome_of(run, output.arrived());
    EXPECT_EQ(seen.arrives, "20\nhiya\n");
    EXPECT_EQ(seen.ending, "exit 0");
    std::vector<long> slept;
    long this_wait_ms = 0;
    for (const auto &call : run.calls) {
        if (call.kind == AnsweredCall::Kind::kWrite)
            this_wait_ms = 0;
        if (call.kind == AnsweredCall::Kind::kSleep)
            slept.push_back(call.timeout_ms);
        if (call.kind != AnsweredCall::Kind::kWrite) {
            EXPECT_GE(call.timeout_ms, 0) << call.name << " with no end";
            EXPECT_LE(call.timeout_ms, 1024) << call.name;
            this_wait_ms += call.timeout_ms;
            EXPECT_LE(this_wait_ms, 1024) << "a wait longer than its cap";
        }
    }
    EXPECT_EQ(slept, GetParam().sleeps_ms);
    const Outcome documented = documented_outcome(OutputKind::kNonBlockingPipe, GetParam().schedule);
    EXPECT_EQ(seen, documented) << "\n  documented: " << describe(documented) << "\n  hiya:       " << describe(seen);
}

INSTANTIATE_TEST_SUITE_P(
    LongSchedules, BackOff,
    testing::Values(
        BackOffCase{"to_its_cap_and_past_it", refused_at_once(14), joined<long>({kToTheCap, {1024, 1024, 1024, 1024}})},
        BackOffCase{"a_byte_that_goes_out_starts_it_over", joined<KernelAnswer>({refused_at_once(11), {kOneByte}, refused_at_once(4)}),
                    joined<long>({kToTheCap, {1024}, {4, 8, 16}})},
        // The sleep of 512 ms leaves its wait 512 ms in poll, which room ends.
        BackOffCase{"a_wait_that_slept_until_room_came_starts_it_over",
                    joined<KernelAnswer>({refused_at_once(8), {kWouldBlock, kNoNews, kThrough}, refused_at_once(3)}),
                    {4, 8, 16, 32, 64, 128, 256, 512, 4, 8}},
        // At the cap the sleep is the whole wait: the look ends it.
        BackOffCase{"a_look_that_finds_no_room_at_the_cap_starts_it_over",
                    joined<KernelAnswer>({refused_at_once(11), {kWouldBlock, kNoNews}, refused_at_once(3)}),
                    joined<long>({kToTheCap, {1024, 1024}, {4, 8}})}),
    case_name<BackOffCase>);

}  // namespace
