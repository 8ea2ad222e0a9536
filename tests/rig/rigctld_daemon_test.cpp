// The rigctld client against Debian's own rigctld with its dummy rig (model 1), started on a free
// port by each test. POSIX only: it starts and kills processes.

#include "kovrel/rig/rigctld_client.hpp"

#if defined(_WIN32)
#error "POSIX only"
#endif

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rig/rigctld_support.hpp"
#include "support/log_capture.hpp"

extern char** environ;

namespace kovrel::rig {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::run;
using testing::run_for;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;

std::uint16_t free_port() {
    net::io_context ioc;
    net::ip::tcp::acceptor probe(ioc, {net::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

bool accepts(std::uint16_t port) {
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    boost::system::error_code ec;
    socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// rigctld -m 1 -t PORT, stopped (killed) with the object.
class Rigctld {
public:
    explicit Rigctld(std::uint16_t port) : _port(port) { start(); }
    ~Rigctld() { kill(); }

    void start() {
        const std::string port = std::to_string(_port);
        std::vector<std::string> args{"rigctld", "-m", "1", "-T", "127.0.0.1", "-t", port};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&_pid, "rigctld", nullptr, nullptr, argv.data(), environ), 0);
        const auto end = Clock::now() + 5s;
        while (!accepts(_port) && Clock::now() < end) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(accepts(_port)) << "rigctld did not listen on " << port;
    }
    void kill() {
        if (_pid <= 0) return;
        ::kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        _pid = 0;
    }
    std::uint16_t port() const { return _port; }

    // `rigctl` of the network rig (model 2) reading `command` from this rigctld: its output lines.
    std::string rigctl(const std::string& command) const {
        const std::string line = "rigctl -m 2 -r 127.0.0.1:" + std::to_string(_port) + " " + command;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
        std::string out;
        char buffer[256];
        while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
        return out;
    }

private:
    std::uint16_t _port;
    pid_t _pid = 0;
};

class RigctldDaemon : public ::testing::Test {
protected:
    net::io_context ioc{1};
    Rigctld daemon{free_port()};
    std::shared_ptr<RigctldClient> client = RigctldClient::create(ioc.get_executor(), {"127.0.0.1", daemon.port()});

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
        EXPECT_LT(Clock::now() - start, 2100ms);
    }
    run_for(ioc, 6s);  // tries at the longest pause go on, without a word
    EXPECT_FALSE(client->connected());
    daemon.start();
    const auto restarted = Clock::now();
    while (!client->connected() && Clock::now() - restarted < 8s) run_for(ioc, 50ms);
    EXPECT_TRUE(client->connected());
    EXPECT_LT(Clock::now() - restarted, 5s + 1s);  // one pause at most, and the handshake
    EXPECT_EQ(command("f").value("Frequency"), "145000000");  // a new dummy rig
    std::vector<std::string> link_lines;
    for (const auto& line : log.lines())
        if (line.find("Hamlib rigctld") != std::string::npos) link_lines.push_back(line);
    const std::string address = "127.0.0.1:" + std::to_string(daemon.port());
    ASSERT_EQ(link_lines.size(), 2u);
    EXPECT_THAT(link_lines[0], ::testing::StartsWith("[WARNING] Hamlib rigctld perdu \u2014 " + address + ": "));
    EXPECT_EQ(link_lines[1], "[INFO] Hamlib rigctld reconnect\u00e9 \u2014 " + address + " (Dummy)");
}

}  // namespace
}  // namespace kovrel::rig
