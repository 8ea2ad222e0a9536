#pragma once

// Ending a previous instance of Kovrel that still listens on the service port. Only a process whose
// executable is Kovrel's own is ended; any other listener is left alone and logged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovrel::desktop {

// Ends at most one previous instance listening on `port`; logs INFO "Instance précédente (PID {pid})
// terminée" and pauses 0.5 s after ending one. Never fails: problems are WARNING "free_port: {error}".
void free_port(std::uint16_t port);
void free_port();  // PORT

// The PID text of the first line of a `netstat -ano` listing that holds ":{port}" (with no digit
// right after it) and "LISTENING"; absent when no line does.
std::optional<std::string> find_listening_pid(std::string_view netstat_output, std::uint16_t port);

// The socket inodes of the listening sockets on `port` in a /proc/net/tcp or /proc/net/tcp6 table.
std::vector<std::string> listening_socket_inodes(std::string_view proc_net_table, std::uint16_t port);

// Whether a process's executable, as the system names it (a Linux "/proc/PID/exe" link may end in
// " (deleted)" when the file was replaced since it started), is `own_executable`.
bool is_same_executable(std::string listener_executable, std::string own_executable);

// Per platform: the system side of free_port.
namespace os {
// The PID of a process listening on `port`, if any. Throws on failure.
std::optional<std::string> find_port_owner(std::uint16_t port);
// Why the process is not a previous instance of Kovrel, or absent when it is one.
std::optional<std::string> not_kovrel_reason(const std::string& pid);
// Ends the process at once; whether that worked is not looked at. Throws when it cannot be tried.
void end_process(const std::string& pid);
}  // namespace os

}  // namespace kovrel::desktop
