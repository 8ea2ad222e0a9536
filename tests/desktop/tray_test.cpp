#include "kovrel/desktop/tray.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kovrel/base/settings.hpp"
#include "kovrel/platform/process.hpp"
#include "support/recording_program.hpp"

namespace kovrel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TrayMenu, ItemsInOrder) {
    const auto menu = tray_menu("IC-7300");
    struct Row {
        bool separator;
        std::string label;
        bool enabled, is_default;
        TrayAction action;
    };
    const std::vector<Row> expected = {
        {false, "Ouvrir " + std::string(HOMEPAGE_HOST), true, true, TrayAction::open},
        {false, "Rig: IC-7300", false, false, TrayAction::none},
        {true, "", false, false, TrayAction::none},
        {false, "Changer de rig...", true, false, TrayAction::change_rig},
        {true, "", false, false, TrayAction::none},
        {false, "Quitter", true, false, TrayAction::quit},
    };
    ASSERT_EQ(menu.size(), expected.size());
    for (std::size_t i = 0; i < menu.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menu[i].separator, expected[i].separator);
        if (expected[i].separator) continue;
        EXPECT_EQ(menu[i].label, expected[i].label);
        EXPECT_EQ(menu[i].enabled, expected[i].enabled);
        EXPECT_EQ(menu[i].is_default, expected[i].is_default);
        EXPECT_EQ(menu[i].action, expected[i].action);
    }
    EXPECT_EQ(tray_tooltip("IC-7300"), "Kovrel \u00b7 IC-7300");
}

// The process ends without flushing anything (no exit handlers run): the stand-in for the icon
// flushes its own mark, since standard error may be buffered when it is not a console.
void stop_icon() {
    std::fputs("icon stopped\n", stderr);
    std::fflush(stderr);
}

TEST(TrayActionsDeathTest, QuitStopsTheIconAndEndsWithStatusZero) {
    EXPECT_EXIT(on_quit(stop_icon), ::testing::ExitedWithCode(0), "icon stopped");
}

TEST(TrayActionsDeathTest, ChangeRigRelaunchesWithSelectAfterHalfASecond) {
    // Where death tests run the test body again in a new process (Windows), the child must pick the
    // same folder as its parent: named after this test program, not at random.
    const fs::path dir = fs::temp_directory_path() /
                         fmt::format("kovrel-tray-{}", std::hash<std::string>{}(platform::own_executable().string()));
    fs::remove_all(dir);  // no record left from an earlier run
    fs::create_directories(dir);
    const fs::path program = testing::make_recording_program(dir, "relaunched program");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(on_change_rig(stop_icon, program), ::testing::ExitedWithCode(0), "icon stopped");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);

    for (int i = 0; i < 100 && testing::recorded_args(program).empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(testing::recorded_args(program), std::vector<std::string>{"--select"});
    fs::remove_all(dir);
}

TEST(TrayActions, ChangeRigRunsOnWhenTheNewInstanceCannotStart) {
    bool stopped = false;
    on_change_rig([&] { stopped = true; }, "/nonexistent/kovrel");
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace kovrel::desktop
