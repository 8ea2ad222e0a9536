/*
 * Runs the same run_process checks on Windows against a helper program built beside the test, then
 * adds search-path lookup, the message handling of pause_thread and the sources
 * default_data_folder takes its path from. Environment records each variable before changing it
 * and restores them all in reverse order when destroyed, so a test leaves the process environment
 * as it found it.
 */
#include "kovrel/platform/data_folder.hpp"
#include "kovrel/platform/process.hpp"
#include "kovrel/platform/thread.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace kovrel::platform {
namespace {

using namespace std::chrono_literals;

// The helper is looked for in this test executable's folder, so both must be built into the same
// place.
std::string helper() { return (own_executable().parent_path() / "platform_process_helper.exe").string(); }

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
    auto result = run_process(helper(), {"streams"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.output, "out");
    EXPECT_EQ(result.errors, "err");
}

TEST(RunProcess, ArgumentsArePassedOneByOne) {
    // Spaces, quotes, backslashes before quotes and at the end, empty and non-ASCII arguments.
    auto result = run_process(helper(), {"echo", "a b", "\"q\"", "", "C:\\dir\\", "x\\\"y", "\\\\", "caf\u00e9"});
    // The helper turns each wide argument into UTF-8 and writes it followed by "|", so this output
    // shows how each argument came through the command-line quoting; "C:\dir\" ends in a backslash
    // that must not be read as escaping the closing quote.
    EXPECT_EQ(result.output, "a b|\"q\"||C:\\dir\\|x\\\"y|\\\\|caf\u00e9|");
}

TEST(RunProcess, ACommandIsFoundOnTheSearchPath) {
    // "cmd" has neither folder nor extension, so it can only be found through the search path.
    auto result = run_process("cmd", {"/c", "exit 7"});
    EXPECT_EQ(result.exit_code, 7);
}

TEST(RunProcess, TimeLimitEndsTheProcess) {
    auto start = std::chrono::steady_clock::now();
    // The helper's sleep is in milliseconds: 10000 is 10 s, far beyond both the 300 ms limit and
    // the 5 s bound.
    auto result = run_process(helper(), {"sleep", "10000"}, 300ms);
    EXPECT_TRUE(result.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(RunProcess, AProcessThatClosesItsOutputIsStillTimed) {
    auto result = run_process(helper(), {"close-and-sleep", "10000"}, 300ms);
    EXPECT_TRUE(result.timed_out);
}

TEST(RunProcess, AMissingProgramCannotBeStarted) {
    EXPECT_THROW(run_process("kovrel-no-such-program", {}), std::system_error);
}

TEST(OwnExecutable, IsThisTestProgram) {
    EXPECT_EQ(own_executable().filename(), "platform_process_test.exe");
    EXPECT_TRUE(own_executable().is_absolute());
}

TEST(PauseThread, ServesTheThreadsMessagesWhileItWaits) {
    // Static because the window procedure is a captureless lambda converted to a function pointer,
    // which cannot reach a local.
    static int delivered = 0;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        if (message == WM_APP) ++delivered;
        return ::DefWindowProcW(window, message, wparam, lparam);
    };
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"KovrelPauseTest";
    ::RegisterClassW(&window_class);
    // HWND_MESSAGE makes a message-only window: never shown, but its messages still queue on this
    // thread.
    HWND window = ::CreateWindowW(L"KovrelPauseTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
    ASSERT_TRUE(window);
    ::PostMessageW(window, WM_APP, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    pause_thread(100ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    // The message was posted before the pause and nothing else dispatches it, so one delivery
    // shows pause_thread served it while still waiting the full 100 ms.
    EXPECT_EQ(delivered, 1);
    ::DestroyWindow(window);
}

// Sets or clears environment variables for one test and restores them afterwards.
class Environment {
public:
    void set(const wchar_t* name, const wchar_t* value) {
        // With no buffer the call returns the size needed, terminator included, or 0 when the
        // variable is not set, which leaves old empty so that restoring deletes it.
        DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
        std::optional<std::wstring> old;
        if (size > 0) {
            std::wstring text(size, L'\0');
            // The second call returns the length without the terminator, so the resize drops it.
            text.resize(::GetEnvironmentVariableW(name, text.data(), size));
            old = text;
        }
        // A name set twice is saved twice; restoring in reverse order therefore ends with the
        // earliest value.
        _saved.push_back({name, old});
        ::SetEnvironmentVariableW(name, value);
    }
    ~Environment() {
        for (auto it = _saved.rbegin(); it != _saved.rend(); ++it)
            ::SetEnvironmentVariableW(it->first, it->second ? it->second->c_str() : nullptr);
    }

private:
    // Names are kept as bare pointers, so they must outlive the object, as string literals do.
    std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> _saved;
};

TEST(DefaultDataFolder, ComesFromUserProfileThenHomeDriveAndPathThenTheShell) {
    Environment env;
    env.set(L"USERPROFILE", L"C:\\Users\\Z\u00e9");
    env.set(L"HOMEDRIVE", L"D:");
    env.set(L"HOMEPATH", L"\\home");
    // USERPROFILE wins while HOMEDRIVE and HOMEPATH are also set.
    EXPECT_EQ(default_data_folder().wstring(), L"C:\\Users\\Z\u00e9\\AppData\\Roaming\\Kovrel");

    env.set(L"USERPROFILE", nullptr);
    // Without USERPROFILE the folder is HOMEDRIVE joined with HOMEPATH: "D:" and "\home" give
    // "D:\home".
    EXPECT_EQ(default_data_folder().wstring(), L"D:\\home\\AppData\\Roaming\\Kovrel");

    env.set(L"HOMEPATH", nullptr);
    // The shell's folder depends on the machine, so only its shape is checked.
    auto from_shell = default_data_folder();
    EXPECT_TRUE(from_shell.is_absolute());
    EXPECT_EQ(from_shell.filename(), "Kovrel");
    EXPECT_EQ(from_shell.parent_path().filename(), "Roaming");
}

}  // namespace
}  // namespace kovrel::platform
