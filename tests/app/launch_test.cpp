/*
 * Checks the launch helpers: the rig catalogue's order and grouping, how the command line becomes
 * an action and a select flag, the help and version texts, and when the rig selector must be shown
 * given the configured "rig_name".
 */
#include "kovrel/app/launch.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "kovrel/base/catalogue.hpp"

namespace kovrel {
namespace {

// The indexes pin the flat order: entries 4 and 10, the first and the last, plus the fourth maker
// group holding nine models. Adding or reordering catalogue entries breaks this test.
TEST(Catalogue, HoldsTwentyFiveModelsInOrder) {
    EXPECT_EQ(all_rigs.front(), "Elecraft K3");
    EXPECT_EQ(all_rigs[4], "IC-7300");
    EXPECT_EQ(all_rigs[10], "Kenwood (g\u00e9n\u00e9rique)");
    EXPECT_EQ(all_rigs.back(), "FTDX101D");
    EXPECT_EQ(RIG_GROUPS[3].maker, "Yaesu");
    EXPECT_EQ(RIG_GROUPS[3].models.size(), 9u);
}

TEST(Launch, SelectOptionMustMatchExactlyAnywhere) {
    using Args = std::vector<std::string_view>;
    EXPECT_TRUE(has_select_option(Args{"--select"}));
    EXPECT_TRUE(has_select_option(Args{"-v", "foo", "--select", "bar"}));
    EXPECT_FALSE(has_select_option(Args{}));
    // Only the exact token counts. A different case, an "=1" suffix, a single dash or a leading
    // space each make a different string.
    EXPECT_FALSE(has_select_option(Args{"--SELECT", "--select=1", "-select", " --select"}));
}

TEST(Launch, HelpAndVersionAreAnsweredFirstComeAndOtherArgumentsIgnored) {
    using Args = std::vector<std::string_view>;
    using Action = CommandLine::Action;
    struct Case {
        Args args;
        Action action;
        bool select;
    };
    // The cases trace the first-come rule. "--version" before "--help" gives Version, and "--help"
    // first gives Help. "--select" is still recorded beside either, and lookalike spellings fall
    // through to Run.
    const Case cases[] = {
        {{}, Action::Run, false},
        {{"--select"}, Action::Run, true},
        {{"foo", "--select", "-x"}, Action::Run, true},
        {{"--help"}, Action::Help, false},
        {{"--version"}, Action::Version, false},
        {{"--select", "--version", "--help"}, Action::Version, true},
        {{"x", "--help", "--version"}, Action::Help, false},
        {{"-h", "-v", "--HELP", "--version=1", "help", "-V"}, Action::Run, false},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        EXPECT_EQ(line.action, c.action) << ::testing::PrintToString(c.args);
        EXPECT_EQ(line.select, c.select) << ::testing::PrintToString(c.args);
    }
}

TEST(Launch, HelpNamesTheOptionsAndTheDataFolder) {
    const std::string help = help_text("/home/op/.config/kovrel");
    EXPECT_TRUE(help.starts_with("Usage: kovrel "));
    // Each word is only searched for somewhere in the text, so the wording around it may change
    // freely.
    for (const char* word : {"--select", "--help", "--version", "/home/op/.config/kovrel", "kovrel.log", "wss://127.0.0.1:5395"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_EQ(version_text(), "Kovrel 3.0.0\n");
}

TEST(Launch, SelectorIsForcedUnlessTheConfiguredRigIsACatalogueName) {
    struct Case {
        json::Value value;
        bool present;
        bool forced;
    };
    // Only an exact string match to a catalogue name avoids the selector. Case, surrounding
    // spaces, an empty string, an unknown model, a number, null or an array all force it, as does
    // an absent member.
    const Case cases[] = {
        {"IC-7300", true, false},
        {"Kenwood (g\u00e9n\u00e9rique)", true, false},
        {"ic-7300", true, true},
        {" IC-7300", true, true},
        {"IC-7300 ", true, true},
        {"", true, true},
        {"IC-705", true, true},
        {json::Value(7300), true, true},
        {json::Value(nullptr), true, true},
        {json::Value(json::Array{"IC-7300"}), true, true},
        {{}, false, true},
    };
    for (const auto& c : cases) {
        json::Object cfg;
        if (c.present) cfg.set("rig_name", c.value);
        // configured_rig gives the member or nullptr when "rig_name" is absent; a true second
        // argument to must_select forces the selector in every case.
        const json::Value* rig = configured_rig(cfg);
        EXPECT_EQ(rig != nullptr, c.present);
        EXPECT_EQ(must_select(rig, false), c.forced) << json::write_wire(c.value);
        EXPECT_TRUE(must_select(rig, true));
    }
}

}  // namespace
}  // namespace kovrel
