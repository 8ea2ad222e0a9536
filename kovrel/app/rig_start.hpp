#pragma once

// Which rig the service drives, tried in this order: the rigctld the user configured, the COM rig
// server (where COM automation exists), rigctld at Hamlib's default address, then the simulated
// transceiver. The first that answers is used.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "kovrel/base/json.hpp"
#include "kovrel/rig/controller.hpp"
#include "kovrel/rig/rigctld_client.hpp"

namespace kovrel {

struct RigChoices {
    // The configuration's "rigctld" member, as the user wrote it.
    std::optional<std::string> configured_rigctld;
    rig::OmniRigFactory com = rig::platform_omnirig_factory();
    rig::RigctldAddress default_rigctld{"127.0.0.1", rig::RIGCTLD_DEFAULT_PORT};
    std::chrono::milliseconds default_limit{1000};
    std::chrono::milliseconds configured_limit{2000};
};

// The controller, with its event loop already set. Logs which rig answered, or why one did not.
boost::asio::awaitable<std::unique_ptr<rig::OmniRigController>> start_rig_controller(std::string rig_name,
                                                                                      RigChoices choices);

// The configuration's "rigctld" member as a text; a member of another kind gives its JSON text, which
// no address parses.
std::optional<std::string> configured_rigctld(const json::Object& cfg);

// The value after "--rigctld"; none without the option. Throws std::invalid_argument when nothing
// follows it.
std::optional<std::string_view> rigctld_option(std::span<const std::string_view> args);

// Applies "--rigctld VALUE" to `cfg`: "off" removes the member, an address is stored (in the
// member's place, or last) in its normal spelling. Every other member stays. Throws
// rig::RigctldError for a value that is not HOST:PORT.
void apply_rigctld_option(json::Object& cfg, std::string_view value);

}  // namespace kovrel
