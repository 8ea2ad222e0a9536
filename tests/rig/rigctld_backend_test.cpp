// The controller's operations through rigctld: against Debian's rigctld with its dummy rig, read back
// with `rigctl` as another program of the user would, and against a scripted server for refusals.

#include "kovrel/rig/rigctld_backend.hpp"

#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kovrel/base/json.hpp"
#include "kovrel/rig/controller.hpp"
#include "rig/rigctld_daemon.hpp"
#include "rig/rigctld_support.hpp"
#include "support/log_capture.hpp"

namespace kovrel::rig {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeRigctld;
using testing::LogCapture;
using testing::Rigctld;
using testing::run;
namespace net = boost::asio;

// The status the controller gives when rigctld cannot be reached: zero frequency, mode "?", and no
// split fields.
constexpr const char* ERROR_STATUS =
    "{\"freqHz\": 0, \"freqKhz\": 0, \"mode\": \"?\", \"simulation\": false, \"status\": \"error\", \"rigName\": "
    "\"IC-7300\"}";

// The clock the forced mode is measured with, set by the test.
struct Clock {
    // Shared, so the function handed to the controller sees every later change the test makes; it
    // starts at 1000 seconds.
    std::shared_ptr<double> now = std::make_shared<double>(1000.0);
    MonotonicClock function() const {
        return [now = now] { return *now; };
    }
};

std::unique_ptr<OmniRigController> controller(net::io_context& ioc, std::uint16_t port, const Clock& clock) {
    auto client = RigctldClient::create(ioc.get_executor(), {"127.0.0.1", port});
    // run waits for the connection before the controller is built on the client.
    run(ioc, client->connect(1s));
    auto ctl = std::make_unique<OmniRigController>("IC-7300", std::make_unique<RigctldBackend>(client), clock.function());
    ctl->set_loop(ioc.get_executor());
    return ctl;
}

// Serializes the status as sent on the wire, so tests compare its exact JSON text, field order
// included.
std::string status_of(net::io_context& ioc, OmniRigController& ctl) { return json::write_wire(run(ioc, ctl.get_status())); }

class ThroughRigctld : public ::testing::Test {
protected:
    // Members are built in declaration order: the log capture first, then the loop and daemon that
    // `ctl` and `reader` need.
    LogCapture log;
    net::io_context ioc{1};
    Rigctld daemon;
    Clock clock;
    std::unique_ptr<OmniRigController> ctl = controller(ioc, daemon.port(), clock);
    // A second connection for the split VFO, which `rigctl` reads through its own idea of split.
    std::shared_ptr<RigctldClient> reader = RigctldClient::create(ioc.get_executor(), {"127.0.0.1", daemon.port()});

    void SetUp() override { run(ioc, reader->connect(1s)); }
    void TearDown() override { reader->close(); }

    std::string read_back(const std::string& command, const std::string& key) {
        // "(none)" stands for a key absent from the reply, so a missing key fails the comparison
        // visibly.
        return run(ioc, reader->command(command)).value(key).value_or("(none)");
    }
};

TEST_F(ThroughRigctld, StatusReportsTheRigsValues) {
    // The dummy rig starts at 145 MHz FM, split off.
    EXPECT_EQ(status_of(ioc, *ctl),
              "{\"freqHz\": 145000000, \"freqKhz\": 145000.0, \"freqBHz\": 0, \"split\": false, \"mode\": \"FM\", "
              "\"simulation\": false, \"status\": \"connected\", \"rigName\": \"IC-7300\"}");
    EXPECT_TRUE(log.contains("[INFO] [DIAG] FreqA=145000000  Mode_raw=FM  Split=False"));
    // Reading a real rig leaves the controller out of simulation.
    EXPECT_FALSE(ctl->sim_mode());
}

TEST_F(ThroughRigctld, TuneSplitVfoBAndCancelReachTheRig) {
    EXPECT_TRUE(run(ioc, ctl->qsy(7074000, "")));
    // With no mode given, the controller picks LSB at 7.074 MHz, as the rig's readback and the
    // log's cat text show.
    EXPECT_EQ(daemon.rigctl("f"), "7074000\n");
    EXPECT_THAT(daemon.rigctl("m"), StartsWith("LSB\n"));
    EXPECT_TRUE(log.contains("[INFO] QSY \u2192 7074.000 kHz  mode=LSB  cat=MD01;"));

    EXPECT_TRUE(run(ioc, ctl->set_split(14074000, 14076000, "dig-u")));
    EXPECT_EQ(daemon.rigctl("f"), "14074000\n");
    // "dig-u" reaches the rig as PKTUSB and is logged as DIG-U.
    EXPECT_THAT(daemon.rigctl("m"), StartsWith("PKTUSB\n"));
    EXPECT_EQ(read_back("s", "Split"), "1");
    EXPECT_EQ(read_back("s", "TX VFO"), "VFOB");
    EXPECT_EQ(read_back("i", "TX Frequency"), "14076000");
    EXPECT_EQ(read_back("x", "TX Mode"), "PKTUSB");
    EXPECT_TRUE(log.contains("[INFO] SPLIT A=14074.000 B=14076.000 kHz mode=DIG-U cat=MD0C;"));

    // Moves only VFO B: A stays at 14074000 and split stays on, as the status below shows.
    EXPECT_TRUE(run(ioc, ctl->set_freq_b(14080000)));
    EXPECT_EQ(read_back("i", "TX Frequency"), "14080000");
    EXPECT_EQ(status_of(ioc, *ctl),
              "{\"freqHz\": 14074000, \"freqKhz\": 14074.0, \"freqBHz\": 14080000, \"split\": true, \"mode\": \"DIG-U\", "
              "\"simulation\": false, \"status\": \"connected\", \"rigName\": \"IC-7300\"}");

    EXPECT_TRUE(run(ioc, ctl->cancel_split()));
    EXPECT_EQ(read_back("s", "Split"), "0");
    EXPECT_TRUE(log.contains("[INFO] SPLIT cancelled"));
}

TEST_F(ThroughRigctld, ForcedModeHoldsTenSecondsThenTheRigsModeShows) {
    ASSERT_TRUE(run(ioc, ctl->qsy(14074000, "CW")));
    // An empty reply means rigctl accepted the mode change.
    ASSERT_EQ(daemon.rigctl("M USB 0"), "");  // another program changes the mode behind Kovrel's back
    // The forced CW still shows while the clock has not moved.
    EXPECT_THAT(status_of(ioc, *ctl), HasSubstr("\"mode\": \"CW\""));
    *clock.now += 10.0;
    EXPECT_THAT(status_of(ioc, *ctl), HasSubstr("\"mode\": \"USB\""));
}

TEST_F(ThroughRigctld, WithRigctldGoneOperationsFailAndTheStatusIsTheErrorVariant) {
    daemon.kill();
    // With the daemon gone, the status is ERROR_STATUS and every operation below returns false.
    EXPECT_EQ(status_of(ioc, *ctl), ERROR_STATUS);
    EXPECT_FALSE(run(ioc, ctl->qsy(14074000, "USB")));
    EXPECT_FALSE(run(ioc, ctl->set_split(14074000, 14076000)));
    EXPECT_FALSE(run(ioc, ctl->cancel_split()));
    EXPECT_FALSE(run(ioc, ctl->set_freq_b(14076000)));
    // Each failure is logged: get_status and FreqB as warnings, and the operations that change the
    // rig as errors, QSY's naming the rigctld address.
    EXPECT_THAT(log.lines(), Contains(StartsWith("[WARNING] get_status error: ")));
    EXPECT_THAT(log.lines(), Contains(StartsWith("[ERROR] QSY error: rigctld 127.0.0.1:")));
    EXPECT_THAT(log.lines(), Contains(StartsWith("[ERROR] set_split error: ")));
    EXPECT_THAT(log.lines(), Contains(StartsWith("[ERROR] cancel_split error: ")));
    EXPECT_THAT(log.lines(), Contains(StartsWith("[WARNING] FreqB error: ")));
}

// A rig that refuses some commands, as rigctld reports it.
TEST(RigctldRefusals, ARefusedModeIsNotTrustedAndARefusedSplitFails) {
    LogCapture log;
    net::io_context ioc{1};
    // Scripted replies: frequency writes succeed, mode writes are refused with -9, and split
    // writes and the reads "i" and "s" with -11. "f" and "m" report 14074000 and USB.
    FakeRigctld fake(ioc, [](const std::string& command) -> std::optional<std::string> {
        if (command.starts_with("F ")) return "set_freq: x\nRPRT 0\n";
        if (command.starts_with("M ")) return "set_mode: x\nRPRT -9\n";
        if (command.starts_with("S ")) return "set_split_vfo: x\nRPRT -11\n";
        if (command == "f") return "get_freq:\nFrequency: 14074000\nRPRT 0\n";
        if (command == "m") return "get_mode:\nMode: USB\nPassband: 2400\nRPRT 0\n";
        if (command == "i" || command == "s") return "x:\nRPRT -11\n";
        return std::nullopt;
    });
    Clock clock;
    auto ctl = controller(ioc, fake.port(), clock);

    // As a failed mode write on the COM path: the tune succeeds, the mode is not remembered.
    EXPECT_TRUE(run(ioc, ctl->qsy(14074000, "CW")));
    EXPECT_TRUE(log.contains("[WARNING]   rigctld mode failed: M CW 0: RPRT -9 (Command rejected by the rig)"));
    // The rig's USB shows, not the refused CW. With the split reads refused, the status still
    // reads connected, split off, freqBHz 0.
    EXPECT_EQ(status_of(ioc, *ctl),
              "{\"freqHz\": 14074000, \"freqKhz\": 14074.0, \"freqBHz\": 0, \"split\": false, \"mode\": \"USB\", "
              "\"simulation\": false, \"status\": \"connected\", \"rigName\": \"IC-7300\"}");
    // A mode without a rig mode value writes nothing and is trusted as written.
    EXPECT_TRUE(run(ioc, ctl->qsy(14074000, "PKT")));
    // Unlike CW above, PKT stays in the status although the rig still reports USB.
    EXPECT_THAT(status_of(ioc, *ctl), HasSubstr("\"mode\": \"PKT\""));

    EXPECT_FALSE(run(ioc, ctl->set_split(14074000, 14076000, "USB")));
    // Turning split on is sent as "S 1 VFOB" and off as "S 0 VFOA"; the refusal's code and meaning
    // reach the log.
    EXPECT_TRUE(log.contains("[ERROR] set_split error: S 1 VFOB: RPRT -11 (Feature not available)"));
    EXPECT_FALSE(run(ioc, ctl->cancel_split()));
    EXPECT_TRUE(log.contains("[ERROR] cancel_split error: S 0 VFOA: RPRT -11 (Feature not available)"));
}

}  // namespace
}  // namespace kovrel::rig
