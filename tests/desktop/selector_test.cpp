/*
 * Tests the rig selector three ways: a model of the tree dialog, the centring of its window and a
 * numbered terminal prompt. The model builds a two-level list from the catalogue, in which maker
 * rows hold rig rows, and `node_to_rig` maps only rig rows to names. Selecting a row drives the
 * info text and the OK button. `on_ok` finishes only on a rig row, `cancel` finishes with no
 * result, and `open` clears an earlier result.
 */
#include "kovrel/desktop/selector.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "kovrel/base/catalogue.hpp"

namespace kovrel::desktop {
namespace {

std::string row_of(const SelectorModel& m, const std::string& rig) {
    for (const auto& [row, name] : m.node_to_rig())
        if (name == rig) return row;
    // The failure is non-fatal, so the calling test goes on with an empty id, which matches no
    // row.
    ADD_FAILURE() << "no row for " << rig;
    return {};
}

// The first group row is the first maker, Elecraft, as checked below.
std::string first_maker_row(const SelectorModel& m) {
    for (const auto& row : m.rows())
        if (row.tag == "group") return row.id;
    return {};
}

TEST(SelectorModel, RowsFollowTheCatalogue) {
    SelectorModel m;
    // There are 29 rows: 25 rigs plus 4 maker rows.
    ASSERT_EQ(m.rows().size(), 29u);
    EXPECT_EQ(m.node_to_rig().size(), 25u);
    std::size_t rig = 0;
    std::string maker_id;
    // Rows come in catalogue order, so `rig` walks `all_rigs` in step, and each rig row's parent
    // is the last maker seen.
    for (const auto& row : m.rows()) {
        if (row.tag == "group") {
            EXPECT_TRUE(row.parent.empty());
            EXPECT_TRUE(row.open);
            EXPECT_FALSE(m.node_to_rig().contains(row.id));
            maker_id = row.id;
        } else {
            ASSERT_EQ(row.tag, "rig");
            EXPECT_EQ(row.parent, maker_id);
            // Rig rows are indented four spaces and maker rows two.
            EXPECT_EQ(row.text, "    " + std::string(all_rigs[rig]));
            EXPECT_EQ(m.node_to_rig().at(row.id), all_rigs[rig]);
            ++rig;
        }
    }
    EXPECT_EQ(m.rows().front().text, "  Elecraft");
    EXPECT_EQ(m.rows()[12].text, "  Kenwood");
    // The first Kenwood model has an accented name, so this checks that non-ASCII text reaches the
    // row unchanged.
    EXPECT_EQ(m.rows()[13].text, "    Kenwood (g\u00e9n\u00e9rique)");
}

struct OpeningCase {
    std::optional<std::string> current_rig;
    bool has_default;
};

class SelectorOpening : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(SelectorOpening, DefaultRowOnlyForAnExactName) {
    const auto& c = GetParam();
    SelectorModel m(c.current_rig);
    EXPECT_EQ(m.default_row().has_value(), c.has_default);
    EXPECT_EQ(m.ok_enabled(), c.has_default);
    EXPECT_EQ(m.info_text(), c.has_default ? "Rig s\u00e9lectionn\u00e9 : " + *c.current_rig : "");
    if (c.has_default) {
        EXPECT_EQ(m.node_to_rig().at(*m.default_row()), *c.current_rig);
    }
    // A default row is only preselected; it is neither a result nor a confirmation.
    EXPECT_FALSE(m.selected_rig_name());
    EXPECT_FALSE(m.finished());
}

// The match is exact. Other case, a leading or trailing space, a maker name and a near-miss model
// all give no default row.
INSTANTIATE_TEST_SUITE_P(States, SelectorOpening,
                         ::testing::Values(OpeningCase{std::nullopt, false}, OpeningCase{"", false},
                                           OpeningCase{"FTDX101D", true},  // last maker, last model
                                           OpeningCase{"Kenwood (g\u00e9n\u00e9rique)", true},
                                           OpeningCase{"ic-7300", false}, OpeningCase{"IC-7300 ", false},
                                           OpeningCase{" IC-7300", false}, OpeningCase{"Icom", false},
                                           OpeningCase{"IC-7301", false}));

TEST(SelectorModel, SelectingRowsDrivesInfoAndValider) {
    SelectorModel m;
    m.on_select(row_of(m, "TS-590"));
    EXPECT_EQ(m.info_text(), "Rig s\u00e9lectionn\u00e9 : TS-590");
    EXPECT_TRUE(m.ok_enabled());
    m.on_select(first_maker_row(m));
    EXPECT_EQ(m.info_text(), "");
    EXPECT_FALSE(m.ok_enabled());
    m.on_select(row_of(m, "IC-7300"));
    // Clearing the selection resets the info text and disables OK, just as a maker row does.
    m.on_select(std::nullopt);
    EXPECT_EQ(m.info_text(), "");
    EXPECT_FALSE(m.ok_enabled());
}

TEST(SelectorModel, ConfirmingTakesTheSelectedModelOnly) {
    SelectorModel m("IC-7300");
    // Confirming on a maker row or on no row is ignored, and the dialog stays open.
    m.on_ok(first_maker_row(m));  // a double-click on a maker row
    EXPECT_FALSE(m.finished());
    EXPECT_FALSE(m.selected_rig_name());
    m.on_ok(std::nullopt);
    EXPECT_FALSE(m.finished());
    m.on_ok(row_of(m, "FTDX10"));
    EXPECT_TRUE(m.finished());
    EXPECT_EQ(m.selected_rig_name(), "FTDX10");
}

TEST(SelectorModel, CloseBoxAfterASelectionGivesNothing) {
    SelectorModel m;
    m.on_select(row_of(m, "IC-9700"));
    // A cancel drops the selection, so the result is empty even though a rig was highlighted.
    m.cancel();
    EXPECT_TRUE(m.finished());
    EXPECT_FALSE(m.selected_rig_name());
}

TEST(SelectorModel, ASecondOpeningStartsWithoutTheEarlierResult) {
    SelectorModel m("IC-7300");
    m.on_ok(*m.default_row());
    ASSERT_EQ(m.selected_rig_name(), "IC-7300");
    // Reopening the same model starts fresh, and a later cancel does not bring back "IC-7300".
    m.open(std::nullopt);
    EXPECT_FALSE(m.selected_rig_name());
    EXPECT_FALSE(m.finished());
    EXPECT_FALSE(m.ok_enabled());
    m.cancel();
    EXPECT_FALSE(m.selected_rig_name());
}

// The cases imply a 420×460 window, with half the free space floored toward minus infinity. For
// example, 1281 gives (1281−420)/2 = 430.5 → 430, and 399 gives −21/2 = −10.5 → −11, not −10.
TEST(CentredOrigin, FloorsHalfTheFreeSpace) {
    struct Case {
        int screen_w, screen_h, x, y;
    };
    for (auto c : {Case{1280, 1024, 430, 282}, Case{1281, 1025, 430, 282}, Case{420, 460, 0, 0},
                   Case{399, 459, -11, -1}, Case{400, 440, -10, -10}}) {
        auto p = centred_origin(c.screen_w, c.screen_h);
        EXPECT_EQ(p.x, c.x) << c.screen_w;
        EXPECT_EQ(p.y, c.y) << c.screen_h;
    }
}

struct TerminalCase {
    std::optional<std::string> current_rig;
    std::string input;
    std::optional<std::string> expected;
};

// Answers are numbers 1–25 with surrounding spaces ignored. An empty line takes the default if
// there is one, and otherwise cancels. End of input always cancels. Zero, 26, text and negatives
// ask again.
TEST(TerminalSelector, AnswersTable) {
    const TerminalCase cases[] = {
        {std::nullopt, "5\n", "IC-7300"},
        {std::nullopt, "  25 \n", "FTDX101D"},
        {std::nullopt, "\n", std::nullopt},            // empty answer without a default cancels
        {std::nullopt, "", std::nullopt},              // end of input cancels
        {"TS-590", "\n", "TS-590"},                    // Enter accepts the configured model
        {"TS-590", "", std::nullopt},                  // end of input cancels even with a default
        {"TS-590", "1\n", "Elecraft K3"},
        {std::nullopt, "0\n26\nabc\n-1\n2\n", "Elecraft K4"},  // out of range asks again
        {std::nullopt, "0\n", std::nullopt},           // ...until the input ends
        {"ic-7300", "\n", std::nullopt},               // not a catalogue name: no default
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        EXPECT_EQ(choose_rig_in_terminal(c.current_rig, in, out), c.expected) << c.input;
    }
}

// With empty input only the listing and prompt are written. Model numbers are right-aligned in six
// columns, and the prompt names the default.
TEST(TerminalSelector, ListsMakersAndNumberedModels) {
    std::istringstream in("");
    std::ostringstream out;
    choose_rig_in_terminal("IC-7300", in, out);
    const auto text = out.str();
    EXPECT_NE(text.find("  Icom\n"), std::string::npos);
    EXPECT_NE(text.find("     5  IC-7300\n"), std::string::npos);
    EXPECT_NE(text.find("    25  FTDX101D\n"), std::string::npos);
    EXPECT_NE(text.find("[Entr\u00e9e : IC-7300]"), std::string::npos);
}

}  // namespace
}  // namespace kovrel::desktop
