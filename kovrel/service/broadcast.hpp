#pragma once

// The status broadcast and the poller that sends it every POLL_INTERVAL.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "kovrel/base/json.hpp"
#include "kovrel/service/registry.hpp"
#include "kovrel/service/service_context.hpp"

namespace kovrel::service {

inline constexpr std::chrono::seconds POLL_INTERVAL{2};

// Sends one status message (written once) to every connection registered when it starts, to all of
// them at once; when every send is over, the connections whose send failed leave the registry.
net::awaitable<void> broadcast_status(ClientRegistry& clients, const json::Object& message);

// Every POLL_INTERVAL after the previous cycle, while anyone is connected: read the status and
// broadcast it. Runs until cancelled.
net::awaitable<void> poll_rig_status(ServiceContext ctx);

}  // namespace kovrel::service
