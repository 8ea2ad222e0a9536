/*
 * Parses the socket listings the platforms give and compares executable paths, then drives the
 * per-platform os functions in order: find the port's owner, refuse one that is not this program's
 * executable, end it and pause. The parsers take plain text, namely netstat -ano output and
 * /proc/net/tcp tables.
 */
#include "kovrel/desktop/eviction.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/base/settings.hpp"

namespace kovrel::desktop {
namespace {

constexpr std::string_view WHITE_SPACE = " \t\r\n\v\f";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits on runs of whitespace and drops leading and trailing runs; a blank line gives no fields.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while ((pos = line.find_first_not_of(WHITE_SPACE, pos)) != std::string_view::npos) {
        const auto end = line.find_first_of(WHITE_SPACE, pos);
        fields.push_back(line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        pos = end;
    }
    return fields;
}

// Calls f on each line without its '\n'. Text ending in '\n' yields a final empty line, and empty
// text yields one empty line. f returns true to stop.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (f(text.substr(start, end - start))) return;
        start = end + 1;
    }
}

bool holds_port(std::string_view line, std::uint16_t port) {
    const std::string needle = fmt::format(":{}", port);
    // A match followed by a digit is skipped and the search resumes one character later: for port
    // 80, ":8080" is passed over, while ":80 " or ":80" at the line's end matches.
    for (auto pos = line.find(needle); pos != std::string_view::npos; pos = line.find(needle, pos + 1)) {
        const auto after = pos + needle.size();
        if (after == line.size() || !is_digit(line[after])) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> find_listening_pid(std::string_view netstat_output, std::uint16_t port) {
    std::optional<std::string> pid;
    for_each_line(netstat_output, [&](std::string_view line) {
        if (!holds_port(line, port) || line.find("LISTENING") == std::string_view::npos) return false;
        const auto fields = fields_of(line);
        // The PID is the last column of a netstat line; the line holds the port and LISTENING, so
        // fields is not empty.
        pid = std::string(fields.back());
        return true;
    });
    return pid;
}

std::vector<std::string> listening_socket_inodes(std::string_view proc_net_table, std::uint16_t port) {
    // "sl local_address rem_address st ... inode": addresses are HEXADDR:HEXPORT, state 0A is LISTEN.
    constexpr std::string_view LISTEN = "0A";
    std::vector<std::string> inodes;
    // Ports are four uppercase hex digits: 8080 gives ":1F90". The column header line fails the
    // state test because its fourth field is "st".
    const std::string port_hex = fmt::format(":{:04X}", port);
    for_each_line(proc_net_table, [&](std::string_view line) {
        const auto fields = fields_of(line);
        if (fields.size() < 10) return false;
        const auto local = fields[1];
        if (local.size() > port_hex.size() && local.ends_with(port_hex) && fields[3] == LISTEN)
            inodes.emplace_back(fields[9]);
        return false;
    });
    return inodes;
}

// Taken by value so that a trailing " (deleted)" can be cut from either path before comparing; an
// empty listener path never matches.
bool is_same_executable(std::string listener_executable, std::string own_executable) {
    constexpr std::string_view DELETED = " (deleted)";
    for (auto* path : {&listener_executable, &own_executable})
        if (path->ends_with(DELETED)) path->resize(path->size() - DELETED.size());
    return !listener_executable.empty() && listener_executable == own_executable;
}

void free_port(std::uint16_t port) {
    try {
        const auto pid = os::find_port_owner(port);
        if (!pid) return;
        if (const auto reason = os::not_kovrel_reason(*pid)) {
            log::warning(fmt::format("free_port: process {} listening on port {} is not a previous Kovrel instance "
                                     "({}); left running",
                                     *pid, port, *reason));
            return;
        }
        os::end_process(*pid);
        log::info(fmt::format("Instance pr\u00e9c\u00e9dente (PID {}) termin\u00e9e", *pid));
        // Reached only after a process was ended; an absent owner or a foreign listener returns
        // before this point.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } catch (const std::exception& e) {
        log::warning(fmt::format("free_port: {}", e.what()));
    }
}

void free_port() { free_port(PORT); }

}  // namespace kovrel::desktop
