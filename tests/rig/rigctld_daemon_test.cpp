// The rigctld client against Debian's own rigctld with its dummy rig (model 1), started on a free
// port by each test.

#include "kovrel/rig/rigctld_client.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rig/rigctld_daemon.hpp"
#include "rig/rigctld_support.hpp"
#include "support/log_capture.hpp"

namespace kovrel::rig {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::Rigctld;
using testing::run;
using testing::run_for;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;

// Members are set up in the order they are declared, so `daemon` has to stay above `client`, which
// takes daemon.port() when it is built. Each test therefore gets its own loop, its own rigctld on
// a free port and a client aimed at that port.
class RigctldDaemon : public ::testing::Test {
protected:
    net::io_context ioc{1};
    Rigctld daemon;
    std::shared_ptr<RigctldClient> client = RigctldClient::create(ioc.get_executor(), {"127.0.0.1", daemon.port()});

    // The connection is made with a 1 s limit before any test body runs, so every test starts with
    // the link up and the model name already read.
    void SetUp() override { run(ioc, client->connect(1s)); }
    void TearDown() override { client->close(); }

    RigctldReply command(const std::string& line) { return run(ioc, client->command(line)); }
};

TEST_F(RigctldDaemon, SetsAndReadsBackEveryValueKovrelUses) {
    EXPECT_EQ(client->model(), "Dummy");
    const struct {
        const char* set;
        const char* get;
        const char* key;
        const char* value;
    } cases[] = {
        {"F 7074000", "f", "Frequency", "7074000"},
        {"M PKTUSB 0", "m", "Mode", "PKTUSB"},
        {"S 1 VFOB", "s", "Split", "1"},
        {"I 7076000", "i", "TX Frequency", "7076000"},
        {"X CWR 0", "x", "TX Mode", "CWR"},
        {"S 0 VFOA", "s", "Split", "0"},
    };
    // Each case sets a value with one command and reads it back with the matching get. "S 0 VFOA"
    // comes last so that split is turned off again once the TX frequency and TX mode have been
    // checked.
    for (const auto& c : cases) {
        EXPECT_EQ(command(c.set).code, 0) << c.set;
        EXPECT_EQ(command(c.get).value(c.key), c.value) << c.set;
    }
    // Another program of the user sees the same rig through the same rigctld.
    EXPECT_EQ(daemon.rigctl("f"), "7074000\n");
    EXPECT_EQ(daemon.rigctl("i"), "7076000\n");
}

TEST_F(RigctldDaemon, KilledThenRestartedTheLinkIsBackWithinTheBackoff) {
    LogCapture log;
    ASSERT_EQ(command("F 14074000").code, 0);
    daemon.kill();
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        try {
            command("f");
            ADD_FAILURE() << "a command went through with rigctld gone";
        } catch (const RigctldError& e) {
            EXPECT_THAT(e.what(), ::testing::AnyOf(HasSubstr("connection closed"), HasSubstr("not connected"),
                                                   HasSubstr("reset")));
        }
        // Each failed command must end within 2.1 s, so a dead daemon can never leave a command
        // hanging.
        EXPECT_LT(Clock::now() - start, 2100ms);
    }
    run_for(ioc, 6s);  // tries at the longest pause go on, without a word
    EXPECT_FALSE(client->connected());
    daemon.start();
    const auto restarted = Clock::now();
    while (!client->connected() && Clock::now() - restarted < 8s) run_for(ioc, 50ms);
    EXPECT_TRUE(client->connected());
    EXPECT_LT(Clock::now() - restarted, 5s + 1s);  // one pause at most, and the handshake
    // The restarted dummy rig reports its own starting frequency rather than the 14074000 set
    // before the kill, which shows the client is now talking to a new process.
    EXPECT_EQ(command("f").value("Frequency"), "145000000");  // a new dummy rig
    std::vector<std::string> link_lines;
    for (const auto& line : log.lines())
        if (line.find("Hamlib rigctld") != std::string::npos) link_lines.push_back(line);
    const std::string address = "127.0.0.1:" + std::to_string(daemon.port());
    // There must be exactly two link lines: a warning when the link is lost and an info line when
    // it comes back. This shows that the repeated failed tries during the 6 s run logged nothing.
    ASSERT_EQ(link_lines.size(), 2u);
    EXPECT_THAT(link_lines[0], ::testing::StartsWith("[WARNING] Hamlib rigctld perdu \u2014 " + address + ": "));
    EXPECT_EQ(link_lines[1], "[INFO] Hamlib rigctld reconnect\u00e9 \u2014 " + address + " (Dummy)");
}

}  // namespace
}  // namespace kovrel::rig
