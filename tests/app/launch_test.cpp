#include "kovrel/app/launch.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "kovrel/base/catalogue.hpp"

namespace kovrel {
namespace {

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
    EXPECT_FALSE(has_select_option(Args{"--SELECT", "--select=1", "-select", " --select"}));
}

TEST(Launch, SelectorIsForcedUnlessTheConfiguredRigIsACatalogueName) {
    struct Case {
        json::Value value;
        bool present;
        bool forced;
    };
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
        const json::Value* rig = configured_rig(cfg);
        EXPECT_EQ(rig != nullptr, c.present);
        EXPECT_EQ(must_select(rig, false), c.forced) << json::write_wire(c.value);
        EXPECT_TRUE(must_select(rig, true));
    }
}

}  // namespace
}  // namespace kovrel
