/*
 * Tests the autostart entry of the desktop build: desktop_entry builds the entry text for an
 * executable path, exec_argument quotes that path for its Exec line, and register_autostart writes
 * the entry to "autostart/kovrel.desktop" under XDG_CONFIG_HOME. The fixture points
 * XDG_CONFIG_HOME at a temporary folder named after the process id, and LogCapture checks that
 * success logs nothing and that failure is only one warning line.
 */
#include "kovrel/desktop/autostart.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kovrel/base/settings.hpp"
#include "kovrel/platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace kovrel::desktop {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopEntry, PathWithSpacesStaysOneQuotedArgument) {
    // A path with spaces is wrapped in double quotes so the Exec line keeps it one argument, and
    // HOMEPAGE_HOST fills the Comment line.
    EXPECT_EQ(desktop_entry("/home/ana/Mes programmes/kovrel"),
              fmt::format("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kovrel\n"
                          "Comment=Kovrel \u2014 {}\n"
                          "Exec=\"/home/ana/Mes programmes/kovrel\"\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n",
                          HOMEPAGE_HOST));
}

TEST(DesktopEntry, ExecArgumentEscapes) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/kovrel/kovrel", R"("/opt/kovrel/kovrel")"},
        {R"(/opt/say "hi"/kovrel)", R"("/opt/say \\"hi\\"/kovrel")"},
        {"/opt/$HOME`x`/kovrel", R"("/opt/\\$HOME\\`x\\`/kovrel")"},
        {R"(/opt/back\slash/kovrel)", R"("/opt/back\\\\slash/kovrel")"},  // four backslashes for one
        {"/opt/100%/kovrel", R"("/opt/100%%/kovrel")"},
        {"/opt/it's/k&v;rel", R"("/opt/it's/k&v;rel")"},
        {"/opt/two\nlines/kovrel", R"("/opt/two\nlines/kovrel")"},
    };
    for (const auto& c : cases) EXPECT_EQ(exec_argument(c.path), c.exec) << c.path;
}

class AutostartFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps separate test processes out of each other's folder, and remove_all
        // clears anything left from an earlier run.
        _dir = fs::temp_directory_path() / fmt::format("kovrel-autostart-{}", ::getpid());
        fs::remove_all(_dir);
        // ScopedEnv sets the variable for the test; reset in TearDown undoes it before the folder
        // is deleted.
        _config_home.emplace("XDG_CONFIG_HOME", _dir.string());
    }
    void TearDown() override {
        _config_home.reset();
        fs::remove_all(_dir);
    }
    fs::path _dir;
    std::optional<testing::ScopedEnv> _config_home;
};

TEST_F(AutostartFolder, RegisterCreatesTheFolderAndRewritesTheEntry) {
    testing::LogCapture capture;
    // Only the config folder exists, so register_autostart must create "autostart" itself.
    fs::create_directories(_dir);
    register_autostart();
    const fs::path entry = _dir / "autostart" / "kovrel.desktop";
    EXPECT_EQ(read(entry), desktop_entry(platform::own_executable()));

    { std::ofstream(entry) << "[Desktop Entry]\nExec=/elsewhere/kovrel\n"; }
    register_autostart();
    EXPECT_EQ(read(entry), desktop_entry(platform::own_executable()));
    // No "kovrel.desktop.tmp" may be left beside the entry after writing.
    EXPECT_FALSE(fs::exists(_dir / "autostart" / "kovrel.desktop.tmp"));
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AutostartFolder, FailureIsAWarning) {
    fs::create_directories(_dir);
    { std::ofstream(_dir / "autostart") << "a file where the folder should be"; }
    testing::LogCapture capture;
    // The failure must not throw; it shows as exactly one warning line starting with "Autostart:
    // ".
    register_autostart();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[WARNING] Autostart: ")) << lines[0];
}

}  // namespace
}  // namespace kovrel::desktop
