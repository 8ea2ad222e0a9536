#include "kovrel/service/broadcast.hpp"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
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

// The sends of one broadcast, shared by their tasks: the broadcast waits on `all_done` until the
// last one is over.
struct Sends {
    Sends(const net::any_io_executor& ex, std::size_t count) : all_done(ex, net::steady_timer::time_point::max()), left(count) {}
    net::steady_timer all_done;
    std::size_t left;
    std::vector<const Connection*> failed;
};

}  // namespace

net::awaitable<void> broadcast_status(ClientRegistry& clients, const json::Object& message) {
    const auto text = std::make_shared<const std::string>(json::write_wire(json::Value(message)));
    const auto snapshot = clients.snapshot();
    if (snapshot.empty()) co_return;
    auto ex = co_await net::this_coro::executor;
    auto sends = std::make_shared<Sends>(ex, snapshot.size());
    // Side by side: each connection keeps its own one write in flight, and a client that stopped
    // reading holds up the broadcast for one send limit, not one per such client.
    for (const auto& conn : snapshot) {
        net::co_spawn(
            ex,
            [conn, text, sends]() -> net::awaitable<void> {
                struct Done {
                    Sends& s;
                    ~Done() {
                        if (--s.left == 0) s.all_done.cancel();
                    }
                } done{*sends};
                if (!co_await conn->send(text)) sends->failed.push_back(conn.get());
            },
            [](std::exception_ptr e) {
                if (!e) return;
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& failure) {
                    log::error(fmt::format("Broadcast send failed: {}", failure.what()));
                }
            });
    }
    // The timer is cancelled when the last send is over; cancelling the broadcast ends the wait (the
    // sends go on by themselves).
    while (sends->left > 0) co_await sends->all_done.async_wait(net::as_tuple(net::use_awaitable));
    for (const Connection* conn : sends->failed) clients.remove(conn);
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
