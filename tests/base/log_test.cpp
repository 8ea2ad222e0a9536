#include "kovrel/base/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kovrel/platform/text_eol.hpp"

namespace kovrel {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `lines` as the log file holds them: each line end the platform's own.
std::string in_file(const std::string& lines) {
    std::string text;
    for (char c : lines) {
        if (c == '\n') text += platform::TEXT_EOL;
        else text += c;
    }
    return text;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        _previous = spdlog::default_logger();
        _dir = fs::temp_directory_path() / ("kovrel-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(_dir);
    }
    void TearDown() override {
        spdlog::set_default_logger(_previous);
        fs::remove_all(_dir);
    }
    fs::path file() const { return _dir / "kovrel.log"; }

    std::shared_ptr<spdlog::logger> _previous;
    fs::path _dir;
};

TEST_F(LogTest, EachRecordGoesToStandardOutputAndTheFileInTheSameLayout) {
    log::setup(file());
    ::testing::internal::CaptureStdout();
    log::info("  Kovrel  v3.0.0  \u2014  IC-7300");
    log::warning("Rejected: {origin}");
    log::error("QSY error: 50%");
    log::critical("Fatal error: boom");
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::regex layout(
        "\\d\\d:\\d\\d:\\d\\d \\[INFO\\]   Kovrel  v3\\.0\\.0  \u2014  IC-7300\n"
        "\\d\\d:\\d\\d:\\d\\d \\[WARNING\\] Rejected: \\{origin\\}\n"
        "\\d\\d:\\d\\d:\\d\\d \\[ERROR\\] QSY error: 50%\n"
        "\\d\\d:\\d\\d:\\d\\d \\[CRITICAL\\] Fatal error: boom\n");
    EXPECT_TRUE(std::regex_match(out, layout)) << out;
    EXPECT_EQ(read_file(file()), in_file(out));
}

TEST_F(LogTest, AFailureCarriesItsTraceOnTheFollowingLines) {
    log::setup(file());
    ::testing::internal::CaptureStdout();
    try {
        try {
            throw std::invalid_argument("inner cause");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("bind: Address already in use"));
        }
    } catch (const std::exception& e) {
        log::critical("Fatal error: bind: Address already in use", e);
    }
    ::testing::internal::GetCapturedStdout();
    const std::string text = read_file(file());
    const std::regex layout(
        in_file("\\d\\d:\\d\\d:\\d\\d \\[CRITICAL\\] Fatal error: bind: Address already in use\n"
                "std::runtime_error: bind: Address already in use\n"
                "std::invalid_argument: inner cause\n"));
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

TEST_F(LogTest, OutsideTextIsShownOnOneLineWithItsControlsEscaped) {
    using namespace std::string_literals;
    struct Case {
        std::string message;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"QSY mode=USB\n04:00:00 [CRITICAL] forged", "QSY mode=USB\\n04:00:00 [CRITICAL] forged"},
        {"Rejected: a\r\nb", "Rejected: a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {"colour \x1b[31mred", "colour \\x1b[31mred"},
        {"nul \0 bell \a del \x7f"s, "nul \\x00 bell \\x07 del \\x7f"},
        {"C1 next line \xC2\x85 csi \xC2\x9B", "C1 next line \\u0085 csi \\u009b"},
        {"bad \xFF byte", "bad \uFFFD byte"},
        {"cut \xE2\x82", "cut \uFFFD\uFFFD"},
        {"surrogate \xED\xA0\x80!", "surrogate \uFFFD\uFFFD\uFFFD!"},
        {"  Kovrel  v3.0.0  \u2014  Kenwood (g\u00e9n\u00e9rique) \u2192 \U0001F4FB", "  Kovrel  v3.0.0  \u2014  Kenwood (g\u00e9n\u00e9rique) \u2192 \U0001F4FB"},
        {"back\\slash stays", "back\\slash stays"},
    };
    log::setup(file());
    ::testing::internal::CaptureStdout();
    for (const auto& c : cases) log::warning(c.message);
    const std::string out = ::testing::internal::GetCapturedStdout();

    std::string expected;
    for (const auto& c : cases) expected += "[WARNING] " + c.shown + "\n";
    std::string shown;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) shown += line.substr(std::min<std::size_t>(9, line.size())) + "\n";
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(read_file(file()), in_file(out));
}

TEST_F(LogTest, AFailuresTraceKeepsItsLinesAndEscapesWhatItQuotes) {
    log::setup(file());
    ::testing::internal::CaptureStdout();
    log::critical("Fatal error: bad\nthing", std::runtime_error("bad\nthing"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::regex layout(
        "\\d\\d:\\d\\d:\\d\\d \\[CRITICAL\\] Fatal error: bad\\\\nthing\n"
        "std::runtime_error: bad\\\\nthing\n");
    EXPECT_TRUE(std::regex_match(out, layout)) << out;
}

TEST_F(LogTest, ASecondSetupAppendsToTheSameFile) {
    log::setup(file());
    ::testing::internal::CaptureStdout();
    log::info("first run");
    log::setup(file());
    log::info("second run");
    ::testing::internal::GetCapturedStdout();
    const std::string text = read_file(file());
    EXPECT_NE(text.find("first run"), std::string::npos);
    EXPECT_GT(text.find("second run"), text.find("first run"));
}

TEST_F(LogTest, AFileThatCannotBeOpenedIsReportedWithItsCause) {
    try {
        log::setup(_dir / "missing-folder" / "kovrel.log");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("No such file or directory"));
    }
}

}  // namespace
}  // namespace kovrel
