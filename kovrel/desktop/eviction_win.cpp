/*
 * Implements the Windows side of free_port. The owner comes from netstat -ano, the check compares
 * the process's full image path with this program's, ignoring case, and ending runs taskkill /F.
 */
#if !defined(_WIN32)
#error "netstat and taskkill are Windows tools"
#endif

#include <windows.h>

#include <stdexcept>

#include <fmt/format.h>

#include "kovrel/desktop/eviction.hpp"
#include "kovrel/platform/process.hpp"
#include "kovrel/platform/win32.hpp"

namespace kovrel::desktop::os {
namespace {

using platform::win32::Handle;

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<std::string> find_port_owner(std::uint16_t port) {
    auto listing = platform::run_process("netstat", {"-ano"});
    // Console tools write to a pipe in the ANSI code page.
    return find_listening_pid(platform::win32::ansi_to_utf8(listing.output), port);
}

std::optional<std::string> not_kovrel_reason(const std::string& pid) {
    if (!all_digits(pid)) return fmt::format("bad PID {}", pid);
    // PROCESS_QUERY_LIMITED_INFORMATION is enough for QueryFullProcessImageNameW. A PID too large
    // for unsigned long makes stoul throw, which free_port catches and logs.
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, std::stoul(pid)));
    if (!process)
        return fmt::format("its executable cannot be read: {}", platform::win32::error_text(::GetLastError()));
    // 32768 wide characters is the longest path Windows allows. On success, size holds the
    // characters written without the null, and resize cuts off the rest.
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size))
        return fmt::format("its executable cannot be read: {}", platform::win32::error_text(::GetLastError()));
    image.resize(size);
    // Windows paths ignore case.
    if (::CompareStringOrdinal(image.c_str(), -1, platform::own_executable().c_str(), -1, TRUE) == CSTR_EQUAL)
        return std::nullopt;
    return fmt::format("its executable is {}", platform::win32::narrow(image));
}

void end_process(const std::string& pid) {
    if (!all_digits(pid)) throw std::runtime_error(fmt::format("bad PID {}", pid));
    // /F ends the process forcibly instead of asking it to close.
    platform::run_process("taskkill", {"/F", "/PID", pid});
}

}  // namespace kovrel::desktop::os
