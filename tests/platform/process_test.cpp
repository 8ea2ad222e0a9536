/*
 * Checks the POSIX run_process against shell commands: both output streams and the exit status are
 * captured, arguments reach the child one by one, a time limit ends a sleeping child, and
 * own_executable names this test program.
 */
#include "kovrel/platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>

namespace kovrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
    auto result = run_process("sh", {"-c", "printf out; printf err >&2; exit 3"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.output, "out");
    EXPECT_EQ(result.errors, "err");
}

TEST(RunProcess, ArgumentsArePassedOneByOne) {
    // printf reuses its "%s|" format for each remaining argument, so each one comes out followed
    // by "|"; the trailing "||" shows that the empty argument was passed rather than dropped.
    auto result = run_process("printf", {"%s|", "a b", "\"q\"", ""});
    EXPECT_EQ(result.output, "a b|\"q\"||");
}

TEST(RunProcess, TimeLimitEndsTheProcess) {
    auto start = std::chrono::steady_clock::now();
    auto result = run_process("sleep", {"10"}, 300ms);
    EXPECT_TRUE(result.timed_out);
    // The bound is half the child's 10 s sleep, so passing it shows the child was ended rather
    // than waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(RunProcess, AProcessThatClosesItsOutputIsStillTimed) {
    // The child closes both output streams before sleeping, so the end of its output cannot be
    // taken for the end of the process.
    auto result = run_process("sh", {"-c", "exec >&- 2>&-; sleep 10"}, 300ms);
    EXPECT_TRUE(result.timed_out);
}

TEST(RunProcess, AMissingProgramCannotBeStarted) {
    EXPECT_THROW(run_process("kovrel-no-such-program", {}), std::system_error);
}

TEST(OwnExecutable, IsThisTestProgram) {
    EXPECT_EQ(own_executable().filename(), "platform_process_test");
}

}  // namespace
}  // namespace kovrel::platform
