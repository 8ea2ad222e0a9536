/*
 * Tests how the rig controller is chosen at start-up and how the rigctld address option edits the
 * configuration. The Start fixture owns a loop, a fake rigctld that answers frequency, split and
 * mode queries, and a fake COM server. It assembles RigChoices so each source can be present or
 * missing, and start runs start_rig_controller to completion on the loop while the log capture
 * records each step. The order under test is configured address, then COM server, then the default
 * rigctld address, then simulation.
 */
#include "kovrel/app/rig_start.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kovrel/base/json.hpp"
#include "rig/fake_omnirig.hpp"
#include "rig/rigctld_support.hpp"
#include "support/log_capture.hpp"

namespace kovrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::FakeOmniRig;
using testing::FakeRigctld;
using testing::LogCapture;
using testing::run;
namespace net = boost::asio;

// A loopback port that nothing listens on.
std::uint16_t closed_port(net::io_context& ioc) {
    // Binding the fake picks a free port; the fake closes when it goes out of scope, leaving that
    // port with nothing listening.
    FakeRigctld gone(ioc, {});
    return gone.port();
}

std::string address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

struct Start {
    LogCapture log;
    net::io_context ioc{1};
    // Answers the f, s and m commands with fixed replies ending in "RPRT 0"; every other command
    // gets nullopt.
    FakeRigctld default_rigctld{ioc, [](const std::string& command) -> std::optional<std::string> {
        if (command == "f") return "get_freq:\nFrequency: 14074000\nRPRT 0\n";
        if (command == "s") return "get_split_vfo:\nSplit: 0\nTX VFO: VFOA\nRPRT 0\n";
        if (command == "m") return "get_mode:\nMode: USB\nPassband: 2400\nRPRT 0\n";
        return std::nullopt;
    }};
    std::shared_ptr<FakeOmniRig> com = std::make_shared<FakeOmniRig>();

    RigChoices choices(std::optional<std::string> configured, bool with_com, bool with_default) {
        RigChoices c;
        c.configured_rigctld = std::move(configured);
        // An empty OmniRigFactory stands for a machine without the COM server.
        c.com = with_com ? FakeOmniRig::factory(com) : rig::OmniRigFactory{};
        // A default address is always given; with_default decides whether a fake answers there or
        // the port is closed.
        c.default_rigctld = {"127.0.0.1", with_default ? default_rigctld.port() : closed_port(ioc)};
        return c;
    }
    std::unique_ptr<rig::OmniRigController> start(RigChoices c) {
        // run drives the coroutine on this fixture's loop until it yields the controller; the rig
        // name shows up again in the COM server's log line.
        return run(ioc, start_rig_controller("IC-7300", std::move(c)));
    }
    std::string status(rig::OmniRigController& ctl) {
        // get_status gives a JSON record whose "status" member reads "connected" or "simulation"
        // in these cases.
        auto record = run(ioc, ctl.get_status());
        return record.find("status")->as_string();
    }
};

TEST(RigStart, TheFirstThatAnswersInTheOrderIsUsed) {
    {
        Start s;
        FakeRigctld configured(s.ioc, {});
        auto ctl = s.start(s.choices(address(configured.port()), true, true));
        EXPECT_THAT(s.log.lines(),
                    ElementsAre("[INFO] Hamlib rigctld connect\u00e9 \u2014 " + address(configured.port()) + " (Fake)"));
        EXPECT_FALSE(ctl->sim_mode());
        // A working configured address cuts the order short, so no later source is tried.
        EXPECT_TRUE(s.com->calls().empty());  // the COM server was not even asked
    }
    {
        // The configured one refuses: a WARNING, then the COM server.
        Start s;
        const std::uint16_t refused = closed_port(s.ioc);
        auto ctl = s.start(s.choices(address(refused), true, true));
        const auto lines = s.log.lines();
        ASSERT_EQ(lines.size(), 2u);
        // Only the start of the line is checked; the reason after the colon is left free.
        EXPECT_THAT(lines[0], StartsWith("[WARNING] Hamlib rigctld injoignable \u2014 " + address(refused) + ": "));
        EXPECT_EQ(lines[1], "[INFO] OmniRig connect\u00e9 \u2014 Rig1 ready (IC-7300)");
        EXPECT_FALSE(ctl->sim_mode());
    }
    {
        // No COM server: Hamlib's default address.
        Start s;
        auto ctl = s.start(s.choices(std::nullopt, false, true));
        EXPECT_THAT(s.log.lines(), ElementsAre("[INFO] Hamlib rigctld connect\u00e9 \u2014 " +
                                               address(s.default_rigctld.port()) + " (Fake)"));
        EXPECT_EQ(s.status(*ctl), "connected");
    }
    {
        // Nothing answers: the simulated transceiver, after a quiet word about the default address.
        Start s;
        // An unparsable address is refused before any connect and the closed default port earns
        // only an INFO line. With no COM server, the controller falls back to simulation.
        auto ctl = s.start(s.choices("not an address", false, false));
        const auto lines = s.log.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "[WARNING] Hamlib rigctld injoignable \u2014 rigctld address \"not an address\" is not HOST:PORT");
        EXPECT_THAT(lines[1], StartsWith("[INFO] Hamlib rigctld absent \u2014 127.0.0.1:"));
        EXPECT_EQ(lines[2], "[INFO] COM automation not available \u2014 simulation mode");
        EXPECT_EQ(s.status(*ctl), "simulation");
    }
}

TEST(RigStart, TheCommandLineOptionStoresOrRemovesTheAddressKeepingTheRest) {
    const std::vector<std::string_view> args{"--select", "--rigctld", "shack-pi:4532"};
    // The value is the argument right after "--rigctld", wherever it stands. Without that option
    // the result is nullopt, and the option with no value after it throws.
    EXPECT_EQ(rigctld_option(args), "shack-pi:4532");
    EXPECT_EQ(rigctld_option(std::vector<std::string_view>{"--select"}), std::nullopt);
    EXPECT_THROW(rigctld_option(std::vector<std::string_view>{"--rigctld"}), std::invalid_argument);

    auto cfg = json::parse("{\"rig_name\": \"IC-7300\", \"rigctld\": \"old:1\", \"x\": [1]}")->as_object();
    // An existing member is replaced in place, so its position and every other member stay as they
    // were.
    apply_rigctld_option(cfg, "[::1]:4533");
    EXPECT_EQ(json::write_wire(cfg), "{\"rig_name\": \"IC-7300\", \"rigctld\": \"[::1]:4533\", \"x\": [1]}");
    EXPECT_EQ(configured_rigctld(cfg), "[::1]:4533");
    // The word "off" removes the member instead of storing it.
    apply_rigctld_option(cfg, "off");
    EXPECT_EQ(json::write_wire(cfg), "{\"rig_name\": \"IC-7300\", \"x\": [1]}");
    EXPECT_EQ(configured_rigctld(cfg), std::nullopt);
    apply_rigctld_option(cfg, "10.0.0.7:4532");
    // Once removed, a new value is appended after the other members.
    EXPECT_EQ(json::write_wire(cfg), "{\"rig_name\": \"IC-7300\", \"x\": [1], \"rigctld\": \"10.0.0.7:4532\"}");
    // An address without a port is refused with RigctldError and cfg keeps its previous value.
    EXPECT_THROW(apply_rigctld_option(cfg, "10.0.0.7"), rig::RigctldError);
    EXPECT_EQ(configured_rigctld(cfg), "10.0.0.7:4532");  // unchanged by the refused value

    // A hand-written member of another kind is kept as its JSON text, which no address parses.
    const auto odd = json::parse("{\"rigctld\": 4532}")->as_object();
    EXPECT_EQ(configured_rigctld(odd), "4532");
}

}  // namespace
}  // namespace kovrel
