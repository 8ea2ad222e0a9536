#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kovrel/base/json.hpp"

namespace kovrel {

// True when an argument equals "--select" exactly, wherever it stands.
bool has_select_option(std::span<const std::string_view> args);

// The configured rig: the member "rig_name", absent when missing (it may hold any JSON value).
const json::Value* configured_rig(const json::Object& cfg);

// The launch decision: the selector must be shown first when "--select" was given or the configured
// rig is not a text equal to a catalogue name.
bool must_select(const json::Value* current_rig, bool select_option);

}  // namespace kovrel
