#pragma once

// The process-wide log "kovrel": "{time} [{level}] {message}", standard output first, then the log
// file; each output flushed after every record. Callers compose messages completely.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace kovrel::log {

// The size at which the log file turns over: it is renamed "<name>.1", replacing the older copy,
// and a new file is started, so that at most twice this is kept.
inline constexpr std::uintmax_t ROTATE_AT = std::uintmax_t{32} << 20;

// Opens the log file for appending and installs both outputs as the process's default logger, so
// that records of every component take the same way. Below `rotate_at` the file only grows: each run
// appends. Throws std::runtime_error (with the system's description) when the file cannot be opened.
void setup(const std::filesystem::path& log_file, std::uintmax_t rotate_at = ROTATE_AT);

void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);
void critical(std::string_view message);
// A record carrying a failure: its trace follows on the lines after the message.
void critical(std::string_view message, const std::exception& failure);

// The failure's trace lines: its kind and its message, then those of any nested failure.
std::string trace_of(const std::exception& failure);

// Text as a log line shows it. Messages carry text from outside (a client's mode, an origin, an
// error that quotes input), so no record may break into lines or drive a terminal: line ends, tab
// and the other control characters are written \n, \r, \t, \xHH (C0 and DEL) and \u00HH (C1), and
// invalid UTF-8 shows as U+FFFD, one per byte. Every record's message passes through it; a trace
// keeps its own line breaks between lines.
std::string printable(std::string_view text);

}  // namespace kovrel::log
