#include "kovrel/app/service_main.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "kovrel/app/off_loop.hpp"
#include "kovrel/app/rig_start.hpp"
#include "kovrel/base/log.hpp"
#include "kovrel/base/settings.hpp"
#include "kovrel/desktop/autostart.hpp"
#include "kovrel/desktop/tray.hpp"
#include "kovrel/platform/stop_request.hpp"
#include "kovrel/rig/controller.hpp"
#include "kovrel/service/broadcast.hpp"
#include "kovrel/service/server.hpp"
#include "kovrel/service/tls.hpp"

namespace net = boost::asio;

namespace kovrel {

// The process's one controller; created by the service start and never destroyed while it runs.
std::unique_ptr<rig::OmniRigController> rig_controller;

namespace {

void log_banner(const std::string& rig_name) {
    const std::string rule(60, '=');
    log::info(rule);
    log::info(fmt::format("  {}  v{}  \u2014  {}", APP_NAME, VERSION, rig_name));
    log::info(fmt::format("  {}", HOMEPAGE));
    log::info(rule);
}

// A wait that completes only when it is cancelled.
net::awaitable<void> wait_forever() {
    net::steady_timer forever(co_await net::this_coro::executor, net::steady_timer::time_point::max());
    co_await forever.async_wait(net::use_awaitable);
}

// "wss" with the context when the certificate is there and loads, "ws" without one otherwise.
std::optional<net::ssl::context> start_tls() {
    if (!service::ensure_certificate()) return std::nullopt;
    try {
        return service::build_ssl_context();
    } catch (const std::exception& e) {
        log::warning(fmt::format("SSL failed: {}", e.what()));
        return std::nullopt;
    }
}

// Lets the loop take a stop request that came while it was blocked, and ends the service when one
// did: the server is then never opened.
net::awaitable<void> stop_if_requested() {
    co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
    const auto state = co_await net::this_coro::cancellation_state;
    if (state.cancelled() != net::cancellation_type::none)
        throw boost::system::system_error(net::error::operation_aborted);
}

void wait_for_enter() {
    std::fputs("Press Enter to close...", stdout);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
}

}  // namespace

net::awaitable<void> service_main(std::string rig_name, std::optional<std::string> rigctld) {
    log_banner(rig_name);
    RigChoices choices;
    choices.configured_rigctld = std::move(rigctld);
    rig_controller = co_await start_rig_controller(rig_name, std::move(choices));
    // Making a certificate blocks: off the loop, which stays free to notice a stop request meanwhile.
    auto tls = co_await off_loop(start_tls);
    std::thread([rig_name] { desktop::run_tray_icon(rig_name); }).detach();
    desktop::register_autostart();
    co_await stop_if_requested();

    // Leaving this function closes the server: listening stops and open connections end.
    const service::ServiceContext ctx{*rig_controller, service::connected_clients};
    service::Server server(co_await net::this_coro::executor, ctx, std::move(tls));
    server.open(HOST, PORT);
    log::info(fmt::format("Bridge pr\u00eat \u2014 {}://{}:{}", server.scheme(), HOST, PORT));
    using namespace net::experimental::awaitable_operators;
    co_await (service::poll_rig_status(ctx) && wait_forever());
}

int run_service(const std::string& rig_name, const std::optional<std::string>& rigctld) {
    net::io_context ioc{1};
    net::cancellation_signal cancel;
    std::optional<std::string> stopped_by;  // the first stop request's name
    bool ended = false;
    std::exception_ptr failure;
    {
        // Requests come on a thread of their own; only the loop touches the state above.
        platform::StopRequests stop_requests([&](const std::string& name) {
            net::post(ioc, [&, name] {
                if (ended || stopped_by) return;
                stopped_by = name;
                cancel.emit(net::cancellation_type::terminal);
            });
        });
        net::co_spawn(ioc, service_main(rig_name, rigctld), net::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                          failure = e;
                          ended = true;
                      }));
        // Runs until the service has ended and everything it left on the loop has finished.
        ioc.run();
    }
    // From here on a stop request has its default effect again, at the fatal path's prompt too.

    if (stopped_by) {
        log::info(fmt::format("Stopped ({})", *stopped_by));
        return 0;
    }
    try {
        if (failure) std::rethrow_exception(failure);
        throw std::runtime_error("the service ended on its own");
    } catch (const std::exception& e) {
        log::critical(fmt::format("Fatal error: {}", e.what()), e);
    }
    wait_for_enter();
    return 1;
}

}  // namespace kovrel
