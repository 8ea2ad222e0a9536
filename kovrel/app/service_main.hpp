#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace kovrel {

// The service: banner, controller, TLS, tray, autostart, server, ready line, poller. Never returns
// on its own; ends when cancelled or when a failure leaves it.
// `rigctld` is the configured rigctld address, as the user wrote it.
boost::asio::awaitable<void> service_main(std::string rig_name, std::optional<std::string> rigctld);

// Runs the service on a single-threaded event loop on the calling thread, with the stop path (a stop
// request such as Ctrl+C or SIGTERM: "Stopped ({name})", status 0) and the fatal path (CRITICAL line,
// prompt, wait for Enter, status 1); `rigctld` is the configured rigctld address, if any. Returns the
// exit status.
int run_service(const std::string& rig_name, const std::optional<std::string>& rigctld);

}  // namespace kovrel
