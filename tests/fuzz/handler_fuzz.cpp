// One client message through the connection handler, against the simulated transceiver: the replies
// are the ones its command calls for, each a one-line ASCII JSON object of the expected "type", and
// a message whose handling fails ends the connection with 1008 and no reply.
//
// An input beginning with "B" is a binary message of the bytes after it; any other is a text message.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "kovrel/base/json.hpp"
#include "kovrel/rig/controller.hpp"
#include "kovrel/service/handler.hpp"
#include "kovrel/service/protocol.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using kovrel::fuzz::check;
namespace json = kovrel::json;
namespace service = kovrel::service;
namespace net = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// A connection from an allowed origin that delivers one message, then ends; it keeps what is sent.
class OneMessage final : public service::Connection {
public:
    explicit OneMessage(Message message) : _message(std::move(message)) {
        _request.set(http::field::origin, "http://localhost");
    }

    const http::request<http::string_body>& request() const override { return _request; }

    net::awaitable<std::optional<Message>> read() override {
        std::optional<Message> next;
        if (!_delivered) next = _message;
        _delivered = true;
        co_return next;
    }

    net::awaitable<void> close(websocket::close_code code, std::string_view) override {
        close_code = code;
        co_return;
    }

    std::vector<std::string> sent;
    std::optional<websocket::close_code> close_code;

protected:
    net::awaitable<boost::system::error_code> write_text(std::string_view text) override {
        sent.emplace_back(text);
        co_return boost::system::error_code{};
    }
    void close_transport() override {}

private:
    http::request<http::string_body> _request;
    Message _message;
    bool _delivered = false;
};

// Not ASCII, so that every status message has escapes to write.
constexpr std::string_view RIG_NAME = "Kenwood (g\u00e9n\u00e9rique)";

// Shared by every input: building them costs far more than one message does.
struct Rig {
    Rig() {
        // The controller's log lines would only slow the run down.
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("kovrel", std::make_shared<spdlog::sinks::null_sink_mt>()));
    }
    net::io_context ioc{1};
    kovrel::rig::OmniRigController rig{std::string(RIG_NAME)};
    service::ClientRegistry clients;
    // No pause before the follow-up status: the loop would only wait.
    service::ServiceContext ctx{rig, clients, std::chrono::steady_clock::duration::zero()};
};

// The replies' types that the message calls for; empty when its handling must fail.
struct Expected {
    bool fails = false;
    std::vector<std::string> types;
    bool qsy = false;  // a "qsy_result" that is followed by a status after a true result
    std::int64_t freq = 0;
    std::string mode;
};

Expected expect(const service::Connection::Message& message) {
    Expected out;
    std::optional<json::Value> value;
    try {
        value = service::read_message(
            {reinterpret_cast<const unsigned char*>(message.bytes.data()), message.bytes.size()}, message.binary);
    } catch (const service::ProtocolError&) {
        out.fails = true;
        return out;
    }
    if (!value) return out;
    if (!value->is_object()) {
        out.fails = true;
        return out;
    }
    const json::Object& command = value->as_object();
    const json::Value* cmd = command.find("cmd");
    if (!cmd || !cmd->is_string()) return out;
    const std::string& name = cmd->as_string();
    try {
        if (name == "status") {
            out.types = {"status"};
        } else if (name == "qsy") {
            out.freq = service::integer_field(command, "freq");
            out.mode = service::mode_field(command);
            out.qsy = true;
        } else if (name == "split") {
            const auto a = service::integer_field(command, "freqA");
            const auto b = service::integer_field(command, "freqB");
            service::mode_field(command);
            if (a > 0 && b > 0) out.types = {"split_result"};
        } else if (name == "set_freqB") {
            if (service::integer_field(command, "freqB") > 0) out.types = {"freqB_result"};
        } else if (name == "cancel_split") {
            out.types = {"split_result"};
        } else if (name == "ping") {
            out.types = {"pong"};
        }
    } catch (const service::ProtocolError&) {
        out.fails = true;
    }
    return out;
}

json::Object reply_object(const std::string& text) {
    check(kovrel::fuzz::one_ascii_line(text), "a reply is pure ASCII on one line");
    const auto value = json::parse(text);
    check(value && value->is_object(), "a reply is a JSON object");
    return value->as_object();
}

std::string type_of(const json::Object& reply) {
    const json::Value* type = reply.find("type");
    check(type && type->is_string(), "a reply has a text \"type\"");
    return type->as_string();
}

void check_status(const json::Object& status) {
    check(!status.empty() && (status.end() - 1)->name == "type", "\"type\" is the status message's last member");
    const json::Value* name = status.find("rigName");
    check(name && *name == json::Value(RIG_NAME), "the status names the rig");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig shared;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    service::Connection::Message message{std::string(input), false};
    if (input.starts_with('B')) message = {std::string(input.substr(1)), true};

    const Expected expected = expect(message);
    auto conn = std::make_shared<OneMessage>(message);
    std::exception_ptr escaped;
    net::co_spawn(shared.ioc, service::ws_handler(conn, shared.ctx), [&](std::exception_ptr e) { escaped = e; });
    shared.ioc.run();
    shared.ioc.restart();

    check(!escaped, "nothing escapes the handler");
    check(shared.clients.empty(), "the connection has left the registry");
    if (expected.fails) {
        check(conn->sent.empty(), "a failing message gets no reply");
        check(conn->close_code == websocket::close_code::policy_error, "a failing message closes with 1008");
        return 0;
    }
    check(!conn->close_code, "the connection is not closed by the handler");

    std::vector<json::Object> replies;
    for (const auto& text : conn->sent) replies.push_back(reply_object(text));
    if (expected.qsy) {
        check(!replies.empty() && type_of(replies[0]) == "qsy_result", "\"qsy\" is answered with \"qsy_result\"");
        const json::Value* ok = replies[0].find("ok");
        check(ok && ok->is_bool(), "\"qsy_result\" carries \"ok\"");
        check(replies.size() == (ok->as_bool() ? 2u : 1u), "only a true \"qsy\" is followed by a status");
        if (ok->as_bool()) {
            check(type_of(replies[1]) == "status", "the follow-up is a status message");
            check_status(replies[1]);
            const auto resolved = kovrel::rig::resolve_qsy_mode(expected.mode, expected.freq);
            // As written: lone surrogates that meet in the mode text read back joined.
            check(json::write_wire(*replies[1].find("mode")) == json::write_wire(json::Value(resolved.mode)),
                  "the status shows the mode tuned");
            if (expected.freq > 0)
                check(*replies[1].find("freqHz") == json::Value(expected.freq), "the status shows the frequency tuned");
        }
        return 0;
    }
    check(replies.size() == expected.types.size(), "the command gets the replies it calls for");
    for (std::size_t i = 0; i < replies.size(); ++i) {
        check(type_of(replies[i]) == expected.types[i], "each reply has the expected type");
        if (expected.types[i] == "status") check_status(replies[i]);
        if (expected.types[i] == "freqB_result") check(conn->sent[i] == service::result_message("freqB_result", true), "\"freqB_result\" is always true");
        if (expected.types[i] == "pong") check(conn->sent[i] == service::PONG, "the pong text");
    }
    return 0;
}
