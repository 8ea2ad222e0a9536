#include "kovrel/base/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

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
