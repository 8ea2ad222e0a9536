/*
 * Tests how records reach standard output and the log file in one "HH:MM:SS [LEVEL] message"
 * layout, how text from outside is escaped onto one line, how a failure's nested exceptions follow
 * on extra lines, and how the file turns over into a ".1" copy at a size limit. Each test calls
 * log::setup, captures standard output with gtest because every record goes there as well, and the
 * fixture restores spdlog's default logger and deletes its temporary folder afterwards. Standard
 * output ends lines with "\n" while the file uses the platform's own line end, so in_file converts
 * expected text before it is compared with the file.
 */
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

// Read in binary so the file's line ends arrive unchanged and can be compared byte for byte with
// in_file's conversion.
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
    // setup replaces spdlog's default logger, so the one in place before is saved here and put
    // back in TearDown for later tests.
    void SetUp() override {
        _previous = spdlog::default_logger();
        // The random seed and the test name make each test's folder its own, so a file left by one
        // test cannot be read by another.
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
    // The message begins with two spaces and holds a non-ASCII dash; both pass through untouched.
    log::info("  Kovrel  v3.0.0  \u2014  IC-7300");
    // "{origin}" and "%" must come out literally, showing that the message is never treated as a
    // format string.
    log::warning("Rejected: {origin}");
    log::error("QSY error: 50%");
    log::critical("Fatal error: boom");
    const std::string out = ::testing::internal::GetCapturedStdout();

    // One space separates the time from the level tag and one the tag from the message, hence
    // three spaces after [INFO] for a message that starts with two.
    const std::regex layout(
        "\\d\\d:\\d\\d:\\d\\d \\[INFO\\]   Kovrel  v3\\.0\\.0  \u2014  IC-7300\n"
        "\\d\\d:\\d\\d:\\d\\d \\[WARNING\\] Rejected: \\{origin\\}\n"
        "\\d\\d:\\d\\d:\\d\\d \\[ERROR\\] QSY error: 50%\n"
        "\\d\\d:\\d\\d:\\d\\d \\[CRITICAL\\] Fatal error: boom\n");
    EXPECT_TRUE(std::regex_match(out, layout)) << out;
    // The file holds exactly what reached standard output, differing only in line ends.
    EXPECT_EQ(read_file(file()), in_file(out));
}

TEST_F(LogTest, AFailureCarriesItsTraceOnTheFollowingLines) {
    log::setup(file());
    ::testing::internal::CaptureStdout();
    try {
        try {
            throw std::invalid_argument("inner cause");
        } catch (...) {
            // Makes a runtime_error that carries the invalid_argument as its nested cause, so the
            // trace has two levels.
            std::throw_with_nested(std::runtime_error("bind: Address already in use"));
        }
    } catch (const std::exception& e) {
        log::critical("Fatal error: bind: Address already in use", e);
    }
    ::testing::internal::GetCapturedStdout();
    const std::string text = read_file(file());
    // Each level of the trace is one line of type name and what() text, outermost first, under the
    // record's own line.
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
    // Drops the first nine characters, "HH:MM:SS ", so the varying time does not enter the
    // comparison.
    for (std::string line; std::getline(lines, line);) shown += line.substr(std::min<std::size_t>(9, line.size())) + "\n";
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(read_file(file()), in_file(out));
}

TEST_F(LogTest, AFailuresTraceKeepsItsLinesAndEscapesWhatItQuotes) {
    log::setup(file());
    ::testing::internal::CaptureStdout();
    // The same text as message and as what(): both must be escaped, the trace line included, so
    // neither splits into a second line.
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
    // The second setup must append to the file, not truncate it, so the first record is still
    // there and comes earlier.
    log::setup(file());
    log::info("second run");
    ::testing::internal::GetCapturedStdout();
    const std::string text = read_file(file());
    EXPECT_NE(text.find("first run"), std::string::npos);
    EXPECT_GT(text.find("second run"), text.find("first run"));
}

// Records "record NN" from `first`, each a line of the same length.
void write_records(int first, int count) {
    ::testing::internal::CaptureStdout();
    // Adding 100 and dropping the first digit pads the number to two digits, e.g. 7 gives "07", so
    // all records from 0 to 99 have equal length.
    for (int i = first; i < first + count; ++i) log::info("record " + std::to_string(100 + i).substr(1));
    ::testing::internal::GetCapturedStdout();
}

// The numbers of the "record NN" lines of a log text, in order; -1 for a line that is not one whole.
std::vector<int> record_numbers(const std::string& text) {
    // Built once; in_file makes it expect the file's own line end.
    static const std::regex record(in_file("\\d\\d:\\d\\d:\\d\\d \\[INFO\\] record (\\d\\d)\n"));
    std::vector<int> numbers;
    std::size_t at = 0;
    // Each step advances by the length of the whole match, and match_continuous anchors the next
    // search at that spot, so any stray byte between records makes the result {-1}; empty text
    // gives an empty list.
    for (std::smatch m; at < text.size(); at += static_cast<std::size_t>(m.length(0))) {
        const std::string rest = text.substr(at);
        if (!std::regex_search(rest, m, record, std::regex_constants::match_continuous)) return {-1};
        numbers.push_back(std::stoi(m[1]));
    }
    return numbers;
}

std::vector<int> range(int first, int count) {
    std::vector<int> out;
    for (int i = first; i < first + count; ++i) out.push_back(i);
    return out;
}

TEST_F(LogTest, AtTheLimitTheFileTurnsOverIntoItsOlderCopy) {
    // A copy already at ".1" before setup must be replaced at the first turnover.
    const auto older = fs::path(file()) += ".1";
    std::ofstream(older, std::ios::binary) << "an older copy\n";
    // "00:00:00" has the same length as any real time, so this is the exact size of one record
    // line in the file.
    const std::size_t line = in_file("00:00:00 [INFO] record 00\n").size();
    log::setup(file(), 10 * line);

    write_records(0, 10);  // exactly at the limit: nothing changes yet
    EXPECT_EQ(record_numbers(read_file(file())), range(0, 10));
    EXPECT_EQ(read_file(older), "an older copy\n");

    // Record 10 would pass the limit, so the full file becomes ".1", replacing the older copy, and
    // records 10 to 14 start a new file.
    write_records(10, 5);
    EXPECT_EQ(record_numbers(read_file(older)), range(0, 10));
    EXPECT_EQ(record_numbers(read_file(file())), range(10, 5));

    // The file reaches ten lines again with records 15 to 19, so record 20 turns it over; ".1"
    // then holds 10 to 19 and the file 20 to 24.
    write_records(15, 10);
    EXPECT_EQ(record_numbers(read_file(older)), range(10, 10));
    EXPECT_EQ(record_numbers(read_file(file())), range(20, 5));
}

TEST_F(LogTest, AFileAlreadyPastTheLimitTurnsOverAtTheFirstRecord) {
    // At setup the file is already five times the 1000-byte limit.
    std::ofstream(file(), std::ios::binary) << std::string(5000, 'x');
    log::setup(file(), 1000);
    write_records(0, 1);
    // The old content is moved whole into ".1", not cut or mixed with the new record.
    EXPECT_TRUE(read_file(fs::path(file()) += ".1") == std::string(5000, 'x'));
    EXPECT_EQ(record_numbers(read_file(file())), range(0, 1));
}

TEST_F(LogTest, WhenTheTurnoverFailsNoRecordIsLostAndItIsTriedAgainLater) {
    // A folder in the way makes the rename fail on every platform, as a file that another program
    // holds open does on Windows.
    const auto older = fs::path(file()) += ".1";
    // A folder that is not empty at the ".1" path cannot be replaced by the renamed file.
    fs::create_directories(older / "in the way");
    const std::size_t line = in_file("00:00:00 [INFO] record 00\n").size();
    // Eight records against a limit of four lines make turnover due several times while it keeps
    // failing.
    log::setup(file(), 4 * line);
    write_records(0, 8);

    const std::string text = read_file(file());
    std::string records;
    std::istringstream lines(text);
    int warnings = 0;
    for (std::string l; std::getline(lines, l);) {
        // Failed turnovers are logged as warnings into the same file; they are set apart so only
        // the records are counted.
        if (l.find("[WARNING] Cannot turn the log over into kovrel.log.1: ") != std::string::npos) ++warnings;
        else records += l + "\n";
    }
    EXPECT_GE(warnings, 1) << text;
    EXPECT_LE(warnings, 8) << text;
    // Every record stays in the file, in order, despite the failures.
    EXPECT_EQ(record_numbers(records), range(0, 8)) << text;

    fs::remove_all(older);
    write_records(8, 4);
    // Once the path is free, the next record turns the whole file, warnings included, into ".1";
    // the four new records then sit exactly at the limit, so no second turnover follows.
    EXPECT_EQ(read_file(older), text);
    EXPECT_EQ(record_numbers(read_file(file())), range(8, 4));
}

TEST_F(LogTest, AFileThatCannotBeOpenedIsReportedWithItsCause) {
    try {
        // setup does not create a missing folder, and its runtime_error carries the system's
        // reason text.
        log::setup(_dir / "missing-folder" / "kovrel.log");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("No such file or directory"));
    }
}

}  // namespace
}  // namespace kovrel
