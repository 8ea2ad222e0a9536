/*
 * Runs each accepted WebSocket from origin test to close. ws_handler refuses a disallowed origin
 * and otherwise registers the connection in the shared client registry. It then runs message_loop
 * and removes the connection again, however the loop ended. message_loop dispatches on each
 * message's "cmd", awaits the rig, and sends one reply to this client only. The exception is a
 * successful qsy, which also broadcasts a fresh status to every registered client.
 */
#include "kovrel/service/handler.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/base/settings.hpp"
#include "kovrel/service/broadcast.hpp"
#include "kovrel/service/origin.hpp"
#include "kovrel/service/protocol.hpp"

namespace kovrel::service {
namespace {

std::shared_ptr<const std::string> text_of(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

net::awaitable<void> pause(std::chrono::steady_clock::duration span) {
    net::steady_timer timer(co_await net::this_coro::executor, span);
    co_await timer.async_wait(net::use_awaitable);
}

// Handles messages until the connection ends (returns) or a message's handling fails (throws
// ProtocolError). Each message is over, replies and follow-up sent, before the next is read.
net::awaitable<void> message_loop(const std::shared_ptr<Connection>& conn, ServiceContext ctx) {
    auto& rig = ctx.rig;
    // read() gives empty once the connection has ended, which ends the loop and the handler
    // normally, with no close reason.
    while (auto message = co_await conn->read()) {
        auto value = read_message({reinterpret_cast<const unsigned char*>(message->bytes.data()), message->bytes.size()},
                                  message->binary);
        // A message that read_message cannot turn into a value is skipped without reply; valid
        // JSON that is not an object instead throws and ends the connection.
        if (!value) continue;
        if (!value->is_object()) throw ProtocolError("message is not a JSON object");
        const json::Object& command = value->as_object();
        const json::Value* cmd = command.find("cmd");
        // An unknown, missing or non-string "cmd" is ignored without reply, so clients get no
        // answer for commands this version does not know.
        if (!cmd || !cmd->is_string()) continue;
        const std::string& name = cmd->as_string();

        std::string reply;
        if (name == "status") {
            reply = json::write_wire(json::Value(status_message(co_await rig.get_status())));
        } else if (name == "qsy") {
            const auto freq = integer_field(command, "freq");
            auto mode = mode_field(command);
            const bool ok = co_await rig.qsy(freq, std::move(mode));
            // The result goes to the asking client before the settle pause. A failed send ends the
            // loop at once, so no broadcast follows for a client that is gone.
            if (!co_await conn->send(text_of(result_message("qsy_result", ok)))) co_return;
            // After a successful qsy, waits qsy_settle so the rig has moved before its status is
            // read, then broadcasts it to all clients. The continue skips the shared send below,
            // since the result was already sent.
            if (ok) {
                co_await pause(ctx.qsy_settle);
                co_await broadcast_status(ctx.clients, status_message(co_await rig.get_status()));
            }
            continue;
        } else if (name == "split") {
            const auto freq_a = integer_field(command, "freqA");
            const auto freq_b = integer_field(command, "freqB");
            auto mode = mode_field(command);
            // A non-positive frequency drops the command silently; the fields are still read
            // first, so a missing "freqA" reads as whatever integer_field yields.
            if (freq_a <= 0 || freq_b <= 0) continue;
            reply = result_message("split_result", co_await rig.set_split(freq_a, freq_b, std::move(mode)));
        } else if (name == "set_freqB") {
            const auto freq_b = integer_field(command, "freqB");
            if (freq_b <= 0) continue;
            reply = result_message("freqB_result", co_await rig.set_freq_b(freq_b));
        } else if (name == "cancel_split") {
            reply = result_message("split_result", co_await rig.cancel_split());
        } else if (name == "ping") {
            reply = std::string(PONG);
        } else {
            continue;
        }
        // False means the connection ended or a send overran SEND_LIMIT and the connection was
        // closed, so nothing further can reach the client.
        if (!co_await conn->send(text_of(std::move(reply)))) co_return;
    }
}

}  // namespace

net::awaitable<void> ws_handler(std::shared_ptr<Connection> conn, ServiceContext ctx) {
    const Origin origin = origin_of(conn->request());
    if (!origin_allowed(origin)) {
        log::warning(fmt::format("Rejected: {}", origin.text));
        co_await conn->close(websocket::close_code::policy_error, "Origin not allowed");
        co_return;
    }
    log::info(fmt::format("Client connecté [{}]  ({} total)", origin.text, ctx.clients.add(conn)));

    std::string failure;
    try {
        co_await message_loop(conn, ctx);
    } catch (const ProtocolError& e) {
        // A ProtocolError is the client's own fault and is not logged; its text becomes the close
        // reason.
        failure = e.what();
    } catch (const std::exception& e) {
        // Not the client's fault: worth a record, and the connection still ends like any failure.
        failure = e.what();
        log::error(fmt::format("Connection handler failed: {}", failure));
    }
    // Removal comes before the closing handshake so a broadcast started meanwhile no longer
    // targets this connection.
    log::info(fmt::format("Client déconnecté  ({} restants)", ctx.clients.remove(conn.get())));
    if (!failure.empty()) {
        // A close reason holds at most 123 bytes.
        if (failure.size() > 123) {
            std::size_t cut = 123;
            while (cut > 0 && (static_cast<unsigned char>(failure[cut]) & 0xC0) == 0x80) --cut;
            failure.resize(cut);
        }
        co_await conn->close(websocket::close_code::policy_error, failure);
    }
}

}  // namespace kovrel::service
