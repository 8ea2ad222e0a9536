#include "kovrel/app/service_main.hpp"

#include <csignal>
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
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/base/settings.hpp"
#include "kovrel/desktop/autostart.hpp"
#include "kovrel/desktop/tray.hpp"
#include "kovrel/app/rig_start.hpp"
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
    auto tls = start_tls();
    std::thread([rig_name] { desktop::run_tray_icon(rig_name); }).detach();
    desktop::register_autostart();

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
    net::signal_set interrupts(ioc, SIGINT);
    net::cancellation_signal cancel;
    bool interrupted = false;
    std::exception_ptr failure;

    interrupts.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec) return;
        interrupted = true;
        cancel.emit(net::cancellation_type::terminal);
    });
    net::co_spawn(ioc, service_main(rig_name, rigctld),
                  net::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                      failure = e;
                      interrupts.cancel();
                  }));
    // Runs until the service has ended and everything it left on the loop has finished.
    ioc.run();

    if (interrupted) {
        log::info("Stopped (Ctrl+C)");
        return 0;
    }
    try {
        if (failure) std::rethrow_exception(failure);
        throw std::runtime_error("the service ended on its own");
    } catch (const std::exception& e) {
        log::critical(fmt::format("Fatal error: {}", e.what()), e);
    }
    wait_for_enter();
    return 0;
}

}  // namespace kovrel
