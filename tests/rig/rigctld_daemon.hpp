#pragma once

// Debian's own rigctld with its dummy rig (model 1) on a loopback port, for the tests that drive a
// real daemon. POSIX only: it starts and kills processes.

#if defined(_WIN32)
#error "POSIX only"
#endif

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

extern char** environ;

namespace kovrel::testing {

namespace net = boost::asio;


inline std::uint16_t free_port() {
    net::io_context ioc;
    net::ip::tcp::acceptor probe(ioc, {net::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

inline bool accepts(std::uint16_t port) {
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    boost::system::error_code ec;
    socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// rigctld -m 1 -t PORT, stopped (killed) with the object.
class Rigctld {
public:
    // On a free port. Tests running at once may be handed the same free port: a daemon that could
    // not take it has ended, and another port is tried.
    Rigctld() {
        for (int tries = 0; tries < 5; ++tries) {
            _port = free_port();
            start();
            if (running()) return;
        }
        ADD_FAILURE() << "rigctld found no free port";
    }
    ~Rigctld() { kill(); }

    void start() {
        const std::string port = std::to_string(_port);
        std::vector<std::string> args{"rigctld", "-m", "1", "-T", "127.0.0.1", "-t", port};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&_pid, "rigctld", nullptr, nullptr, argv.data(), environ), 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!accepts(_port) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(accepts(_port)) << "rigctld did not listen on " << port;
        // Listening is not enough: give a daemon that failed to bind the time to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Its own process still runs (the port's listener is not another test's daemon).
    bool running() {
        if (_pid <= 0) return false;
        if (waitpid(_pid, nullptr, WNOHANG) == 0) return true;
        _pid = 0;
        return false;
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
    std::uint16_t _port = 0;
    pid_t _pid = 0;
};

}  // namespace kovrel::testing
