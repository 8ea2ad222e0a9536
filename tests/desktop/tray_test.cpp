#include "kovrel/desktop/tray.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kovrel/app/settings.hpp"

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

TEST(TrayActionsDeathTest, QuitStopsTheIconAndEndsWithStatusZero) {
    EXPECT_EXIT(on_quit([] { std::fputs("icon stopped\n", stderr); }), ::testing::ExitedWithCode(0), "icon stopped");
}

TEST(TrayActionsDeathTest, ChangeRigRelaunchesWithSelectAfterHalfASecond) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("kovrel-tray-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path program = dir / "relaunched program";
    const fs::path out = dir / "args";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" << out.string() << ".tmp\"\nmv \"" << out.string()
               << ".tmp\" \"" << out.string() << "\"\n";
    }
    fs::permissions(program, fs::perms::owner_all);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(on_change_rig([] { std::fputs("icon stopped\n", stderr); }, program), ::testing::ExitedWithCode(0),
                "icon stopped");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);

    for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream in(out);
    std::string args((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(args, "1|--select|");
    fs::remove_all(dir);
}

TEST(TrayActions, ChangeRigRunsOnWhenTheNewInstanceCannotStart) {
    bool stopped = false;
    on_change_rig([&] { stopped = true; }, "/nonexistent/kovrel");
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace kovrel::desktop
