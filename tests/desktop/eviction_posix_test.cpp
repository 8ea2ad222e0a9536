/*
 * Tests free_port against real loopback listeners. A forked child of this process must be ended
 * with SIGKILL and logged at INFO after at least 500 ms. A python3 process must be left running
 * with one WARNING line, in under 500 ms. A port nobody holds must give no delay and no log. Each
 * test sets up its own listener, reads the port the kernel chose, then calls free_port.
 */
#include "kovrel/desktop/eviction.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"

// Real listeners on ephemeral ports: a copy of this very program (as a previous Kovrel would be, its
// executable being ours) and a foreign program.

namespace kovrel::desktop {
namespace {

using namespace std::chrono_literals;

// Binding to port 0 lets the kernel pick a free ephemeral port. Returns -1 if socket, bind or
// listen fails.
int listen_on_ephemeral_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) return -1;
    return fd;
}

// Reads back the port the kernel assigned and converts it from network byte order.
std::uint16_t port_of(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Signal 0 sends nothing. It only checks that the process exists and can be signalled.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(FreePort, EndsAPreviousInstance) {
    // The pipe makes the parent wait until the child is actually listening before free_port runs.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes port 0 if listening failed, which the parent's ASSERT_NE catches. It then
    // pauses forever, so only a signal ends it.
    if (child == 0) {
        ::close(ready[0]);
        const int fd = listen_on_ephemeral_port();
        const std::uint16_t port = fd < 0 ? 0 : port_of(fd);
        (void)!::write(ready[1], &port, sizeof port);
        while (true) ::pause();
    }
    ::close(ready[1]);
    std::uint16_t port = 0;
    ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(ready[0]);
    ASSERT_NE(port, 0);

    testing::LogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    free_port(port);
    // Ending a previous instance is expected to take at least half a second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{fmt::format("[INFO] Instance pr\u00e9c\u00e9dente (PID {}) termin\u00e9e", child)});
    int status = 0;
    // Reaping the child shows how it ended: it must have been killed by SIGKILL, not by a softer
    // signal.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The port is free now: a new instance can listen there, and nothing more is ended or logged.
    capture.clear();
    free_port(port);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(FreePort, LeavesAForeignListenerAlone) {
    // With exec, python replaces the shell and keeps its PID, so pclose waits for the same process
    // that is killed below. It prints its PID and port, then sleeps for 30 s at most.
    FILE* python = ::popen(
        "exec python3 -c 'import os,socket,sys,time\n"
        "s=socket.socket(); s.bind((\"127.0.0.1\",0)); s.listen()\n"
        "print(os.getpid(), s.getsockname()[1], flush=True); time.sleep(30)'",
        "r");
    ASSERT_NE(python, nullptr);
    int pid = 0, port = 0;
    ASSERT_EQ(std::fscanf(python, "%d %d", &pid, &port), 2);

    testing::LogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    free_port(static_cast<std::uint16_t>(port));
    // A foreign listener must be refused at once, without the wait used for eviction.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the prefix is checked, because the executable path after the leading slash depends on
    // the machine.
    EXPECT_TRUE(lines[0].starts_with(fmt::format("[WARNING] free_port: process {} listening on port {} is not a previous "
                                                 "Kovrel instance (its executable is /",
                                                 pid, port)))
        << lines[0];
    EXPECT_TRUE(alive(pid));
    ::kill(pid, SIGKILL);
    ::pclose(python);
}

TEST(FreePort, NothingListening) {
    // Binding and closing yields a port that was just free.
    const int fd = listen_on_ephemeral_port();
    const std::uint16_t port = port_of(fd);
    ::close(fd);  // a port that nobody holds
    testing::LogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    free_port(port);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace kovrel::desktop
