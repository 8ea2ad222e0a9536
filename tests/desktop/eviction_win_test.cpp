/*
 * Checks the Windows side of eviction against real processes. os::not_kovrel_reason must accept
 * the test process itself and give a reason for a cmd.exe child, a missing PID or a non-numeric
 * string. os::end_process must end a running child.
 */
#include "kovrel/desktop/eviction.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "kovrel/platform/win32.hpp"

namespace kovrel::desktop {
namespace {

namespace win32 = platform::win32;

// A process of another program, left waiting until it is ended.
class OtherProcess {
public:
    // CreateProcessW may write into its command line, hence the writable std::wstring. "pause"
    // keeps cmd waiting with no window. Only the process handle is kept; the thread handle is
    // closed at once.
    OtherProcess() {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring line = L"cmd.exe /c pause";
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &startup, &_info))
            throw win32::last_error("cannot start cmd");
        ::CloseHandle(_info.hThread);
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    // Ends the child if the test has not, so no cmd.exe outlives the test.
    ~OtherProcess() {
        ::TerminateProcess(_info.hProcess, 1);
        ::CloseHandle(_info.hProcess);
    }
    std::string pid() const { return std::to_string(_info.dwProcessId); }
    // WAIT_OBJECT_0 means the process handle was signalled, that is, the process exited within ms
    // milliseconds.
    bool ended_within(DWORD ms) const { return ::WaitForSingleObject(_info.hProcess, ms) == WAIT_OBJECT_0; }

private:
    PROCESS_INFORMATION _info{};
};

TEST(EvictionOnWindows, OnlyKovrelsOwnExecutableCountsAsAPreviousInstance) {
    // The test program's own PID gives no reason, so it counts as a previous instance.
    EXPECT_EQ(os::not_kovrel_reason(std::to_string(::GetCurrentProcessId())), std::nullopt);

    OtherProcess other;
    const auto reason = os::not_kovrel_reason(other.pid());
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("cmd.exe"), std::string::npos) << *reason;

    EXPECT_TRUE(os::not_kovrel_reason("4294967294"));  // no such process
    EXPECT_TRUE(os::not_kovrel_reason("12; del"));     // not a PID
}

TEST(EvictionOnWindows, TaskkillEndsTheProcess) {
    OtherProcess other;
    // Still running after 300 ms, so the later exit comes from end_process.
    ASSERT_FALSE(other.ended_within(300));
    os::end_process(other.pid());
    EXPECT_TRUE(other.ended_within(5000));
}

}  // namespace
}  // namespace kovrel::desktop
