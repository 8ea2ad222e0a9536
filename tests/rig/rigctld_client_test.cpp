/*
 * Tests RigctldClient against scripted FakeRigctld servers on the loopback interface. Each test
 * builds a fresh io_context and connects a client with the short FAST limits. It then sends
 * commands and checks the replies, the failure texts, the connection state and the log. Together
 * they cover connecting, which reads the rig's model, refusals that keep the link, and per-command
 * time limits. They also cover malformed replies that drop the link until the client reconnects,
 * and failing at once while the link is down.
 */
#include "kovrel/rig/rigctld_client.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rig/rigctld_support.hpp"
#include "support/log_capture.hpp"

namespace kovrel::rig {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeRigctld;
using testing::LogCapture;
using testing::run;
using testing::run_for;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;

// Short limits so timeouts end quickly; the first, 300 ms, is the reply limit that appears in the
// expected error texts.
constexpr RigctldClient::Limits FAST{300ms, 50ms, 200ms};

std::shared_ptr<RigctldClient> client_of(net::io_context& ioc, const FakeRigctld& fake) {
    return RigctldClient::create(ioc.get_executor(), {"127.0.0.1", fake.port()}, FAST);
}

// The command's failure text, or "" when it succeeded. Arguments that need no destruction: GCC 12
// destroys a temporary inside a co_await expression twice.
net::awaitable<std::string> failure_of(RigctldClient& client, std::string_view command) {
    try {
        std::string line(command);
        co_await client.command(std::move(line));
    } catch (const RigctldError& e) {
        co_return e.what();
    }
    co_return "";
}

int count_starting(const LogCapture& log, const std::string& prefix) {
    int n = 0;
    for (const auto& line : log.lines()) n += line.starts_with(prefix);
    return n;
}

TEST(RigctldClient, ConnectReadsTheModelAndCommandsGiveTheirReplies) {
    net::io_context ioc{1};
    FakeRigctld fake(ioc, [](const std::string& command) -> std::optional<std::string> {
        if (command == "f") return "get_freq:\nFrequency: 7074000\nRPRT 0\n";
        if (command == "M USB 0") return "set_mode: USB 0\nRPRT -9\n";
        return std::nullopt;
    });
    auto client = client_of(ioc, fake);
    run(ioc, client->connect(1s));
    EXPECT_TRUE(client->connected());
    // "Fake" is the model the fake server reports to the capabilities query made while connecting.
    EXPECT_EQ(client->model(), "Fake");
    EXPECT_EQ(run(ioc, client->command("f")).value("Frequency"), "7074000");
    // rigctld's own refusal fails the command, with its code and meaning, and keeps the link.
    EXPECT_EQ(run(ioc, failure_of(*client, "M USB 0")), "M USB 0: RPRT -9 (Command rejected by the rig)");
    EXPECT_TRUE(client->connected());
    EXPECT_EQ(run(ioc, client->command("f")).code, 0);
    // A single connection shows that neither the refusal nor any other reply made the client
    // reconnect.
    EXPECT_EQ(fake.connections(), 1);
}

TEST(RigctldClient, ConnectFailuresSayWhy) {
    net::io_context ioc{1};
    std::uint16_t closed_port = 0;
    {
        // Destroyed at the end of the block, so its port is left with nothing listening and
        // connecting there is refused.
        FakeRigctld gone(ioc, {});
        closed_port = gone.port();
    }
    // "<silent>" never answers and the SSH banner is no rigctld reply; a dump_caps reply without a
    // model is taken as another kind of server.
    FakeRigctld silent(ioc, [](const std::string&) -> std::optional<std::string> { return "<silent>"; });
    FakeRigctld stranger(ioc, [](const std::string&) -> std::optional<std::string> { return "SSH-2.0-OpenSSH\n"; });
    FakeRigctld no_model(ioc, [](const std::string&) -> std::optional<std::string> { return "dump_caps:\nRPRT 0\n"; });
    const struct {
        RigctldAddress address;
        const char* error;
    } cases[] = {
        {{"127.0.0.1", closed_port}, "refused"},
        {{"no-such-host.invalid", 4532}, "name not resolved"},
        {{"127.0.0.1", silent.port()}, "no reply to \"\\dump_caps\" within 300 ms"},
        {{"127.0.0.1", stranger.port()}, "within 300 ms"},
        {{"127.0.0.1", no_model.port()}, "not a rigctld"},
    };
    for (const auto& c : cases) {
        auto client = RigctldClient::create(ioc.get_executor(), c.address, FAST);
        const auto start = Clock::now();
        try {
            run(ioc, client->connect(1s));
            ADD_FAILURE() << "connected to " << c.address.text();
        } catch (const RigctldError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
        // Each case must fail well within the 1 s connect limit.
        EXPECT_LT(Clock::now() - start, 1500ms) << c.address.text();
        EXPECT_FALSE(client->connected());
    }
}

TEST(RigctldClient, SilentServerFailsEachCommandWithinItsLimitWhileTheLoopServes) {
    LogCapture log;
    net::io_context ioc{1};
    FakeRigctld fake(ioc, {});  // answers the capabilities, then nothing
    auto client = client_of(ioc, fake);
    run(ioc, client->connect(1s));

    int ticks = 0;
    net::co_spawn(ioc, [&]() -> net::awaitable<void> {
        for (;;) {
            co_await testing::sleep(10ms);
            ++ticks;
        }
    }, net::detached);
    std::vector<std::pair<std::string, Clock::duration>> outcomes;
    const auto start = Clock::now();
    const auto one = [&](std::string_view command) -> net::awaitable<void> {
        auto failure = co_await failure_of(*client, command);
        outcomes.emplace_back(std::move(failure), Clock::now() - start);
    };
    run(ioc, [&]() -> net::awaitable<void> {
        // The three commands queue on one link; outcomes are kept in the order they end.
        net::co_spawn(ioc, one("m"), net::detached);
        net::co_spawn(ioc, one("s"), net::detached);
        co_await one("f");
        // Gives the detached commands time to end after "f" has.
        co_await testing::sleep(50ms);
    }());
    ASSERT_EQ(outcomes.size(), 3u);
    // The one on the wire times out; the two behind it find the link dropped.
    EXPECT_THAT(outcomes[0].first, ::testing::MatchesRegex("no reply to \".\" within 300 ms"));
    EXPECT_THAT(outcomes[1].first, HasSubstr("not connected"));
    for (const auto& [failure, elapsed] : outcomes) {
        EXPECT_FALSE(failure.empty());
        // 450 ms is the 300 ms reply limit with room for scheduling.
        EXPECT_LT(elapsed, 450ms) << failure;
    }
    // The ticker runs every 10 ms, so more than 15 ticks in about 300 ms shows the waits did not
    // block the loop.
    EXPECT_GT(ticks, 15);  // the loop went on serving other work meanwhile
    // The link loss is logged once although three commands failed.
    EXPECT_EQ(count_starting(log, "[WARNING] Hamlib rigctld perdu \u2014 127.0.0.1:"), 1);
    client->close();
}

TEST(RigctldClient, MalformedRepliesFailTheCommandAndTheLinkComesBack) {
    // 70000 bytes in one line, far beyond the 4096-byte line limit the client enforces.
    const std::string oversized = "get_info:\nInfo: " + std::string(70000, 'x') + "\nRPRT 0\n";
    const struct {
        std::string reply;
        const char* error;
    } cases[] = {
        {"get_freq:\nFrequency: 1\nRPRT zero\n", "bad RPRT line"},
        {oversized, "malformed reply: line longer than 4096 bytes"},
        {"get_freq:\n" + std::string(200, '\x07') + "\nRPRT 0\n", "control byte"},
        {"get_freq:\nRPRT 0\nRPRT 0\n", "data after RPRT line"},
        {"get_freq:\nFreq", "no reply to \"f\""},  // a reply cut short counts as late
        {"<close>", "connection closed by rigctld"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        net::io_context ioc{1};
        // Read by the fake at each "f": set false after the failure so the reconnected client gets
        // a good reply.
        bool broken = true;
        FakeRigctld fake(ioc, [&](const std::string& command) -> std::optional<std::string> {
            if (command != "f") return std::nullopt;
            return broken ? c.reply : "get_freq:\nFrequency: 3573000\nRPRT 0\n";
        });
        auto client = client_of(ioc, fake);
        run(ioc, client->connect(1s));
        EXPECT_THAT(run(ioc, failure_of(*client, "f")), HasSubstr(c.error));
        // Every malformed reply drops the link, unlike a RPRT refusal, which keeps it.
        EXPECT_FALSE(client->connected());
        broken = false;
        // 400 ms of loop time is enough for the client to reconnect on its own with the FAST
        // limits.
        run_for(ioc, 400ms);
        EXPECT_TRUE(client->connected()) << c.error;
        EXPECT_EQ(run(ioc, client->command("f")).value("Frequency"), "3573000");
        EXPECT_TRUE(log.contains("[INFO] Hamlib rigctld reconnect\u00e9 \u2014 127.0.0.1:" + std::to_string(fake.port()) +
                                 " (Fake)"));
        client->close();
    }
}

TEST(RigctldClient, WhileDownCommandsFailAtOnceAndTheLossIsLoggedOnce) {
    LogCapture log;
    net::io_context ioc{1};
    auto fake = std::make_unique<FakeRigctld>(ioc, [](const std::string& command) -> std::optional<std::string> {
        return command == "f" ? std::optional<std::string>("<close>") : std::nullopt;
    });
    auto client = client_of(ioc, *fake);
    run(ioc, client->connect(1s));
    // Destroying the fake closes its end of the connection, so the next command finds it closed.
    fake.reset();  // nothing listens any more: every reconnection try is refused
    EXPECT_THAT(run(ioc, failure_of(*client, "f")), HasSubstr("connection closed by rigctld"));
    const auto start = Clock::now();
    EXPECT_THAT(run(ioc, failure_of(*client, "f")), HasSubstr("not connected"));
    // A second command fails at once with "not connected", well under the 300 ms reply limit,
    // instead of waiting.
    EXPECT_LT(Clock::now() - start, 50ms);
    run_for(ioc, 1s);  // several refused tries
    // Only one warning over about a second of refused reconnection tries: the loss is logged, the
    // retries are not.
    EXPECT_EQ(count_starting(log, "[WARNING]"), 1);
    EXPECT_THAT(log.lines().at(0), StartsWith("[WARNING] Hamlib rigctld perdu \u2014 127.0.0.1:"));
    client->close();
}

}  // namespace
}  // namespace kovrel::rig
