/*
 * Tests loading and saving the JSON configuration file in a fresh temporary folder per test. Each
 * test writes raw bytes into config.json, calls load_config and save_config, and compares the
 * exact text written. That text is indented by two spaces, uses the platform line end with none
 * after the last line, and keeps member order. The failure tests check that a save that cannot
 * finish throws std::system_error, leaves the old file as it was and leaves no temporary file
 * behind.
 */
#include "kovrel/base/config.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "kovrel/base/paths.hpp"

namespace kovrel {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// Saved files end lines with this, and the expected texts are built with it, so one test fits both
// platforms.
constexpr std::string_view EOL = "\r\n";
#else
constexpr std::string_view EOL = "\n";
#endif

// Joins lines with the platform's line end, none after the last.
std::string lines(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const auto part : parts) {
        if (!out.empty()) out += EOL;
        out += part;
    }
    return out;
}

class ConfigTest : public ::testing::Test {
protected:
    // The random suffix keeps runs from sharing or reusing a folder.
    fs::path folder = fs::temp_directory_path() / ("kovrel-config-" + std::to_string(std::random_device{}()));
    fs::path file = folder / "config.json";

    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override {
        std::error_code ec;
        // Write permission is given back first, since one test removes it and remove_all could not
        // delete entries otherwise. Errors go to ec so teardown never throws.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(folder, ec);
    }

    void write(const std::string& content) {
        // Binary mode writes the bytes as given, so tests control the exact line ends and
        // encodings.
        std::ofstream out(file, std::ios::binary);
        out << content;
    }
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The callers expect at most one name, so the unspecified order of directory_iterator does not
    // matter.
    std::vector<std::string> names_in_folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    }
};

// A missing file is not an error, and the first save creates it with no leftover temporary.
TEST_F(ConfigTest, MissingFileGivesAnEmptyConfigurationAndAChoiceCreatesIt) {
    json::Object cfg = load_config(file);
    EXPECT_TRUE(cfg.empty());
    cfg.set("rig_name", "IC-7300");
    save_config(cfg, file);
    EXPECT_EQ(read(), lines({"{", R"(  "rig_name": "IC-7300")", "}"}));
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigTest, UnusableContentGivesAnEmptyConfiguration) {
    // Each case must give an empty object rather than throw. Only an object at the top level
    // counts, and a byte-order mark, non-UTF-8 bytes or an encoded surrogate make the whole file
    // unusable.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"array", R"(["rig_name", "IC-7300"])"},
        {"string", R"("IC-7300")"},
        {"number", "42"},
        {"invalid JSON", R"({"rig_name": "IC-7300")"},
        {"trailing text", R"({"rig_name": "IC-7300"} x)"},
        {"empty file", ""},
        {"only white space", " \r\n"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF{\"rig_name\": \"IC-7300\"}"},
        {"not UTF-8", "{\"rig_name\": \"\xE9\"}"},
        {"encoded surrogate", "{\"rig_name\": \"\xED\xA0\x80\"}"},
    };
    for (const auto& [why, content] : cases) {
        write(content);
        EXPECT_TRUE(load_config(file).empty()) << why;
    }
    // After a choice the file holds "rig_name" alone.
    json::Object cfg = load_config(file);
    cfg.set("rig_name", "FT-891");
    save_config(cfg, file);
    EXPECT_EQ(read(), lines({"{", R"(  "rig_name": "FT-891")", "}"}));
}

TEST_F(ConfigTest, FolderInPlaceOfTheFileGivesAnEmptyConfiguration) {
    // Opening a folder may succeed where reading it fails; neither may escape.
    fs::create_directory(file);
    json::Object cfg;
    // The assignment sits inside the macro so cfg stays in scope for the check below.
    EXPECT_NO_THROW(cfg = load_config(file));
    EXPECT_TRUE(cfg.empty());
}

TEST_F(ConfigTest, OtherMembersStayInOrderAroundTheRigName) {
    // Nested values, null and empty containers are written back one element per line, with empty
    // arrays and objects kept as [] and {}.
    write(R"({"first":1,"rig_name":"IC-7300","nested":{"list":[true,null,[]],"empty":{}},"last":"x"})");
    json::Object cfg = load_config(file);
    cfg.set("rig_name", "TS-590");
    save_config(cfg, file);
    EXPECT_EQ(read(), lines({
                          "{",
                          R"(  "first": 1,)",
                          R"(  "rig_name": "TS-590",)",
                          R"(  "nested": {)",
                          R"(    "list": [)",
                          R"(      true,)",
                          R"(      null,)",
                          R"(      [])",
                          R"(    ],)",
                          R"(    "empty": {})",
                          R"(  },)",
                          R"(  "last": "x")",
                          "}",
                      }));
}

TEST_F(ConfigTest, MissingRigNameGoesLast) {
    // Tabs, CRLF and the trailing newline are read as white space; the absent "rig_name" is
    // appended after the existing members.
    write("{\n\t\"a\": \"b\",\r\n\"c\": 2.5}\n");
    json::Object cfg = load_config(file);
    cfg.set("rig_name", "IC-9700");
    save_config(cfg, file);
    EXPECT_EQ(read(), lines({"{", R"(  "a": "b",)", R"(  "c": 2.5,)", R"(  "rig_name": "IC-9700")", "}"}));
}

TEST_F(ConfigTest, RepeatedNameKeepsItsLastValue) {
    // The duplicate keeps the first position but the last value, so the object has two members
    // with "rig_name" first.
    write(R"({"rig_name": "IC-7300", "x": 0, "rig_name": "FT-991"})");
    const json::Object cfg = load_config(file);
    ASSERT_EQ(cfg.size(), 2u);
    EXPECT_EQ(cfg.begin()->name, "rig_name");
    EXPECT_EQ(cfg.find("rig_name")->as_string(), "FT-991");
}

TEST_F(ConfigTest, AccentedNameIsStoredEscapedAndReadsBackEqual) {
    const std::string kenwood = "Kenwood (g\xC3\xA9n\xC3\xA9rique)";
    json::Object cfg;
    cfg.set("rig_name", kenwood);
    save_config(cfg, file);
    EXPECT_EQ(read(), lines({"{", R"j(  "rig_name": "Kenwood (g\u00e9n\u00e9rique)")j", "}"}));
    EXPECT_EQ(load_config(file).find("rig_name")->as_string(), kenwood);
}

TEST_F(ConfigTest, PassThroughNumbersKeepTheirValue) {
    write(R"({"big": 123456789012345678901234567890, "neg": -0, "small": 1E-7, "huge": 1e400})");
    json::Object cfg = load_config(file);
    cfg.set("rig_name", "IC-7300");
    save_config(cfg, file);
    // The long integer keeps every digit, -0 loses its sign, 1E-7 is rewritten as 1e-07 and 1e400
    // overflows to Infinity.
    EXPECT_EQ(read(), lines({"{", R"(  "big": 123456789012345678901234567890,)", R"(  "neg": 0,)",
                             R"(  "small": 1e-07,)", R"(  "huge": Infinity,)", R"(  "rig_name": "IC-7300")", "}"}));
}

TEST_F(ConfigTest, FailedRewriteLeavesTheOldFileWhole) {
    const std::string old = R"({"rig_name": "IC-7300", "keep": [1, 2]})";
    write(old);
    // The temporary file's name is taken by a folder, which no one can open for writing.
    fs::create_directory(folder / "config.json.tmp");
    json::Object cfg = load_config(file);
    cfg.set("rig_name", "FT-891");
    // The save writes config.json.tmp beside the file before replacing it, so blocking that name
    // makes it fail before the target is touched.
    EXPECT_THROW(save_config(cfg, file), std::system_error);
    EXPECT_EQ(read(), old);
    EXPECT_TRUE(fs::is_directory(folder / "config.json.tmp"));
}

TEST_F(ConfigTest, ReadOnlyFolderLeavesTheOldFileWholeAndNoTemporaryFile) {
    const std::string old = R"({"rig_name": "IC-7300"})";
    write(old);
    // Removing every write bit makes the folder refuse new entries for an ordinary user.
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // A user who can still create files here, such as root, would make the checks meaningless, so
    // the test is skipped.
    if (std::ofstream(folder / "probe")) GTEST_SKIP() << "this user may write into a read-only folder";
    json::Object cfg;
    cfg.set("rig_name", "FT-891");
    EXPECT_THROW(save_config(cfg, file), std::system_error);
    EXPECT_EQ(read(), old);
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigTest, FailedReplaceRemovesTheTemporaryFile) {
    fs::create_directories(file / "inside");  // a non-empty folder cannot be replaced by a file
    json::Object cfg;
    cfg.set("rig_name", "FT-891");
    EXPECT_THROW(save_config(cfg, file), std::system_error);
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // The temporary file was written and then removed when the replace failed.
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigTest, MissingFolderFailsToTheCaller) {
    json::Object cfg;
    cfg.set("rig_name", "FT-891");
    // No parent folder is created; the missing folder surfaces as system_error.
    EXPECT_THROW(save_config(cfg, folder / "absent" / "config.json"), std::system_error);
}

TEST_F(ConfigTest, DefaultPathIsTheDataFoldersConfigFile) {
    // Without a path, both functions use the config file of the prepared data folder, the same
    // file the fixture reads.
    prepare_data_folder(DataPaths::in(folder));
    json::Object cfg;
    cfg.set("rig_name", "Elecraft K3");
    save_config(cfg);
    EXPECT_EQ(read(), lines({"{", R"(  "rig_name": "Elecraft K3")", "}"}));
    EXPECT_EQ(load_config(), cfg);
}

}  // namespace
}  // namespace kovrel
