/*
 * Runs child programs on POSIX through posix_spawn. run_process wires the child's input to
 * /dev/null and its output and error to two close-on-exec pipes. It drains both pipes with poll
 * until each ends or the time limit passes, then reaps the child and converts its wait status; on
 * a timeout the child is killed and reaped first. start_detached spawns into a new session and
 * leaves the reaping to a detached thread. The rest end the process, find its executable and raise
 * the open-file limit.
 */
#if defined(_WIN32)
#error "POSIX process code must not be built for Windows"
#endif

#include "kovrel/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

// Passed as is, so children inherit this process's environment.
extern char** environ;

namespace kovrel::platform {
namespace {

std::system_error sys_error(int code, const std::string& what) {
    return std::system_error(code, std::generic_category(), what);
}

// Owns both ends of a pipe and closes each at most once. O_CLOEXEC keeps the ends out of children,
// except where a dup2 file action copies one onto descriptor 1 or 2.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw sys_error(errno, "pipe");
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void close_write() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
};

// Pairs init with destroy, so a throw after construction does not leak the spawn file actions.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&_actions); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&_actions); }
    posix_spawn_file_actions_t* get() { return &_actions; }

private:
    posix_spawn_file_actions_t _actions;
};

// The pointers borrow from program and args, which must outlive the spawn. The trailing null ends
// the list as exec requires.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Follows the shell's convention: a normal exit gives its status, and death by a signal gives 128
// plus the signal number, so SIGKILL (9) yields 137. Anything else is -1.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::optional<std::chrono::milliseconds> limit) {
    Pipe out, err;
    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out.fds[1], 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), err.fds[1], 2);
    // Sockets and files of ours (the listening socket above all) must not leak into the child.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    auto argv = make_argv(program, args);
    pid_t pid = -1;
    // posix_spawnp searches PATH when program has no slash. It returns its error code instead of
    // setting errno.
    int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) throw sys_error(rc, "cannot start " + program);
    // Our copies of the write ends must close, or the reads below would never see end of file
    // after the child exits.
    out.close_write();
    err.close_write();

    ProcessResult result;
    // Without a limit this deadline is never reached, and poll waits with -1, that is,
    // indefinitely.
    const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
    std::array<pollfd, 2> fds{{{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.output, &result.errors};
    int open_streams = 2;
    while (open_streams > 0) {
        int wait_ms = -1;
        if (limit) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The remaining time is recomputed every round. With a 1500 ms limit and 1200 ms
            // spent, poll waits at most 300 ms.
            if (left.count() <= 0) {
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left.count());
        }
        int n = ::poll(fds.data(), fds.size(), wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Any other poll failure stops reading and goes on to reap the child with what was
            // captured.
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // POLLHUP and POLLERR lead to a read as well, which then returns 0 or an error and
            // retires the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }

    int status = 0;
    // The child is killed and reaped so that no zombie remains; exit_code stays -1.
    if (result.timed_out) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return result;
    }
    // Both streams closed; the process may still be running (it closed them itself).
    while (true) {
        int wait_ms = 0;
        // With a limit, waitpid does not block and the loop checks every 10 ms until the deadline.
        // Without one, it blocks until the child ends.
        pid_t done = ::waitpid(pid, &status, limit ? WNOHANG : 0);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (limit) {
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timed_out = true;
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                return result;
            }
            wait_ms = 10;
            ::poll(nullptr, 0, wait_ms);
        }
    }
    result.exit_code = exit_code_of(status);
    return result;
}

// POSIX_SPAWN_SETSID puts the child in a session of its own, apart from our terminal. posix_spawn
// uses program as given, with no PATH search.
void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // argv points into this text: it must outlive the spawn.
    const std::string program_text = program.string();
    auto argv = make_argv(program_text, args);
    FileActions actions;
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), &attr, argv.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) throw sys_error(rc, "cannot start " + program.string());
    // Reaped in the background so that it never lingers as a zombie while we run on.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void exit_now(int status) { ::_exit(status); }

std::filesystem::path own_executable() {
    std::error_code ec;
    // Resolves the /proc/self/exe link that Linux provides. Without it, ec is set and the call
    // throws.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::system_error(ec, "own executable");
    return path;
}

bool raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // A soft limit already at the hard limit counts as success. An unprivileged process may raise
    // its soft limit up to the hard one.
    if (limit.rlim_cur == limit.rlim_max) return true;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace kovrel::platform
