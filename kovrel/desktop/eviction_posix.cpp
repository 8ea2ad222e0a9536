#if defined(_WIN32)
#error "The /proc listener finder is not built for Windows"
#endif

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "kovrel/desktop/eviction.hpp"
#include "kovrel/platform/process.hpp"

namespace kovrel::desktop::os {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool holds_socket(const fs::path& process, const std::vector<std::string>& inodes) {
    // Processes come and go and other users' cannot be looked into: any error here means "not this one".
    std::error_code ec;
    for (fs::directory_iterator fd(process / "fd", ec), end; !ec && fd != end; fd.increment(ec)) {
        std::error_code link_ec;
        const auto target = fs::read_symlink(fd->path(), link_ec).string();
        if (link_ec || !target.starts_with("socket:[")) continue;
        for (const auto& inode : inodes)
            if (target == "socket:[" + inode + "]") return true;
    }
    return false;
}

// The process holding one of these sockets: the first /proc/PID/fd entry linking to one.
std::optional<std::string> owner_of(const std::vector<std::string>& inodes) {
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (fs::directory_iterator process("/proc", ec), end; !ec && process != end; process.increment(ec)) {
        const std::string pid = process->path().filename().string();
        if (all_digits(pid) && pid != self && holds_socket(process->path(), inodes)) return pid;
    }
    if (ec) throw std::system_error(ec, "cannot list /proc");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_port_owner(std::uint16_t port) {
    std::vector<std::string> inodes;
    bool any_table = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        // tcp6 is missing where IPv6 is off.
        if (auto text = read_file(table)) {
            any_table = true;
            for (auto& inode : listening_socket_inodes(*text, port)) inodes.push_back(std::move(inode));
        }
    }
    if (!any_table) throw std::runtime_error("cannot read /proc/net/tcp");
    if (inodes.empty()) return std::nullopt;
    if (auto pid = owner_of(inodes)) return pid;
    throw std::runtime_error(
        fmt::format("port {} is held by a process that cannot be identified (another user's?); left running", port));
}

std::optional<std::string> not_kovrel_reason(const std::string& pid) {
    const fs::path exe_link = fs::path("/proc") / pid / "exe";
    std::error_code ec;
    const std::string exe = fs::read_symlink(exe_link, ec).string();
    if (ec) return fmt::format("its executable cannot be read: {}", ec.message());

    const fs::path own = platform::own_executable();
    // The same file (also reached through another name), or the same path where the file was
    // replaced since that instance started (a rebuild or an upgrade).
    struct stat theirs {}, ours {};
    if (::stat(exe_link.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 &&
        theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino)
        return std::nullopt;
    if (is_same_executable(exe, own.string())) return std::nullopt;
    return fmt::format("its executable is {}", exe);
}

void end_process(const std::string& pid) {
    if (!all_digits(pid)) throw std::runtime_error(fmt::format("bad PID {}", pid));
    ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
}

}  // namespace kovrel::desktop::os
