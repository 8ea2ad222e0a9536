#pragma once

// The per-connection protocol handler, the status broadcast and the poller.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "kovrel/app/json.hpp"
#include "kovrel/rig/controller.hpp"
#include "kovrel/service/connection.hpp"
#include "kovrel/service/registry.hpp"

namespace kovrel::service {

inline constexpr std::chrono::milliseconds QSY_SETTLE{300};

// What every handler reaches: the rig and the registry. Both outlive the event loop's work.
struct ServiceContext {
    rig::OmniRigController& rig;
    ClientRegistry& clients;
    // The pause between a successful "qsy" and its status broadcast (shorter only in tests).
    std::chrono::steady_clock::duration qsy_settle = QSY_SETTLE;
};
inline constexpr std::chrono::seconds POLL_INTERVAL{2};

// One accepted connection from its origin test to its end.
net::awaitable<void> ws_handler(std::shared_ptr<Connection> conn, ServiceContext ctx);

// Sends one status message (written once) to every connection registered when it starts, one after
// another; the connections whose send failed leave the registry afterwards.
net::awaitable<void> broadcast_status(ClientRegistry& clients, const json::Object& message);

// Every POLL_INTERVAL after the previous cycle, while anyone is connected: read the status and
// broadcast it. Runs until cancelled.
net::awaitable<void> poll_rig_status(ServiceContext ctx);

}  // namespace kovrel::service
