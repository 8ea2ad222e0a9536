#pragma once

// The process-wide log "kovrel": "{time} [{level}] {message}", standard output first, then the log
// file; each output flushed after every record. Callers compose messages completely.

#include <exception>
#include <filesystem>
#include <string_view>

namespace kovrel::log {

// Opens the log file for appending and installs both outputs as the process's default logger, so
// that records of every component take the same way. Throws std::runtime_error (with the system's
// description) when the file cannot be opened.
void setup(const std::filesystem::path& log_file);

void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);
void critical(std::string_view message);
// A record carrying a failure: its trace follows on the lines after the message.
void critical(std::string_view message, const std::exception& failure);

// The failure's trace lines: its kind and its message, then those of any nested failure.
std::string trace_of(const std::exception& failure);

}  // namespace kovrel::log
