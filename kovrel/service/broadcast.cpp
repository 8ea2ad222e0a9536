#include "kovrel/service/broadcast.hpp"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/service/protocol.hpp"

namespace kovrel::service {
namespace {

net::awaitable<void> pause(std::chrono::steady_clock::duration span) {
    net::steady_timer timer(co_await net::this_coro::executor, span);
    co_await timer.async_wait(net::use_awaitable);
}

}  // namespace

net::awaitable<void> broadcast_status(ClientRegistry& clients, const json::Object& message) {
    const auto text = std::make_shared<const std::string>(json::write_wire(json::Value(message)));
    std::vector<const Connection*> failed;
    for (const auto& conn : clients.snapshot())
        if (!co_await conn->send(text)) failed.push_back(conn.get());
    for (const Connection* conn : failed) clients.remove(conn);
}

net::awaitable<void> poll_rig_status(ServiceContext ctx) {
    for (;;) {
        co_await pause(POLL_INTERVAL);  // throws when the poller is cancelled
        if (ctx.clients.empty()) continue;
        std::exception_ptr failure;
        try {
            co_await broadcast_status(ctx.clients, status_message(co_await ctx.rig.get_status()));
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        if ((co_await net::this_coro::cancellation_state).cancelled() != net::cancellation_type::none)
            std::rethrow_exception(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log::warning(fmt::format("Poll error: {}", e.what()));
        }
    }
}

}  // namespace kovrel::service
