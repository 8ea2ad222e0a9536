#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kovrel/base/json.hpp"

namespace kovrel {

// What the command line asks for. Options not listed here are ignored, wherever they stand.
struct CommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;  // the first of "--help" and "--version" wins
    bool select = false;          // "--select"
};

CommandLine parse_command_line(std::span<const std::string_view> args);

// The texts of "--help" and "--version", each ending with a line end. `data_folder` is where the
// configuration, the certificate and the log are, as this user's platform places them.
std::string help_text(std::string_view data_folder);
std::string version_text();

// True when an argument equals "--select" exactly, wherever it stands.
bool has_select_option(std::span<const std::string_view> args);

// The configured rig: the member "rig_name", absent when missing (it may hold any JSON value).
const json::Value* configured_rig(const json::Object& cfg);

// The launch decision: the selector must be shown first when "--select" was given or the configured
// rig is not a text equal to a catalogue name.
bool must_select(const json::Value* current_rig, bool select_option);

}  // namespace kovrel
