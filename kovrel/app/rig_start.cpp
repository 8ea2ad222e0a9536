/*
 * Picks the rig backend the service drives and wraps it in the controller. It also turns the
 * "--rigctld" option and the configuration's "rigctld" member into text. start_rig_controller
 * tries each candidate in turn and stops at the first that yields a backend. try_rigctld makes
 * both rigctld attempts; its failure line is a warning or an info line, depending on whether the
 * user asked for that address. rigctld_option finds the option's value, apply_rigctld_option
 * writes it into the configuration object, and configured_rigctld reads it back for RigChoices.
 */
#include "kovrel/app/rig_start.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "kovrel/app/off_loop.hpp"
#include "kovrel/base/log.hpp"
#include "kovrel/rig/com_backend.hpp"
#include "kovrel/rig/rigctld_backend.hpp"
#include "kovrel/rig/simulated_backend.hpp"

namespace net = boost::asio;

namespace kovrel {
namespace {

constexpr std::string_view RIGCTLD_MEMBER = "rigctld";

// A connected rigctld backend, or none (with the reason logged).
net::awaitable<std::unique_ptr<rig::RigBackend>> try_rigctld(const rig::RigctldAddress& address,
                                                             std::chrono::milliseconds limit, bool configured) {
    auto client = rig::RigctldClient::create(co_await net::this_coro::executor, address);
    std::optional<std::string> failure;
    try {
        co_await client->connect(limit);
    } catch (const rig::RigctldError& e) {
        // Only RigctldError is turned into a fallback; any other exception leaves try_rigctld and
        // the whole start.
        failure = e.what();
    }
    if (failure) {
        // Hamlib's default address is only a guess: no rigctld there is the usual case.
        if (configured)
            log::warning(fmt::format("Hamlib rigctld injoignable \u2014 {}: {}", client->address().text(), *failure));
        else
            log::info(fmt::format("Hamlib rigctld absent \u2014 {}: {}", client->address().text(), *failure));
        // A null backend tells the caller to try the next candidate.
        co_return nullptr;
    }
    log::info(fmt::format("Hamlib rigctld connect\u00e9 \u2014 {} ({})", client->address().text(), client->model()));
    co_return std::make_unique<rig::RigctldBackend>(std::move(client));
}

}  // namespace

net::awaitable<std::unique_ptr<rig::OmniRigController>> start_rig_controller(std::string rig_name,
                                                                              RigChoices choices) {
    // Kept for set_loop at the end, once the controller exists.
    const auto loop = co_await net::this_coro::executor;
    std::unique_ptr<rig::RigBackend> backend;
    if (choices.configured_rigctld) {
        std::optional<rig::RigctldAddress> address;
        try {
            address = rig::RigctldAddress::parse(*choices.configured_rigctld);
        } catch (const rig::RigctldError& e) {
            log::warning(fmt::format("Hamlib rigctld injoignable \u2014 {}", e.what()));
        }
        // An address that does not parse is logged and skipped like one that does not answer, so
        // the COM server and the default rigctld are still tried.
        if (address) backend = co_await try_rigctld(*address, choices.configured_limit, true);
    }
    // Read before the lambda below moves choices.com away, and used again to choose the simulation
    // message.
    const bool has_com = static_cast<bool>(choices.com);
    if (!backend && has_com) {
        // Waits up to 5 seconds for the rig server: off the loop, which stays free to notice a stop
        // request meanwhile. Named: GCC 12 destroys a temporary inside a co_await expression twice.
        auto start_com = [com = std::move(choices.com), rig_name]() mutable -> std::unique_ptr<rig::RigBackend> {
            return rig::ComBackend::start(std::move(com), rig_name);
        };
        backend = co_await off_loop(std::move(start_com));
    }
    // The default address gets its own shorter limit (1000 ms against 2000 ms in RigChoices) and
    // an info line instead of a warning when absent.
    if (!backend) backend = co_await try_rigctld(choices.default_rigctld, choices.default_limit, false);
    if (!backend) {
        // When a COM factory existed but gave no backend, nothing more is logged here.
        if (!has_com) log::info("COM automation not available \u2014 simulation mode");
        backend = std::make_unique<rig::SimulatedBackend>();
    }
    auto controller = std::make_unique<rig::OmniRigController>(std::move(rig_name), std::move(backend));
    controller->set_loop(loop);
    co_return controller;
}

std::optional<std::string> configured_rigctld(const json::Object& cfg) {
    const json::Value* value = cfg.find(RIGCTLD_MEMBER);
    if (!value) return std::nullopt;
    // A string member is returned exactly as stored.
    if (value->is_string()) return value->as_string();
    return json::write_wire(*value);
}

std::optional<std::string_view> rigctld_option(std::span<const std::string_view> args) {
    // Only the first "--rigctld" counts; the result views into `args`, so it lives only as long as
    // their texts do.
    const auto option = std::ranges::find(args, std::string_view("--rigctld"));
    if (option == args.end()) return std::nullopt;
    if (option + 1 == args.end()) throw std::invalid_argument("--rigctld needs HOST:PORT or off");
    return *(option + 1);
}

void apply_rigctld_option(json::Object& cfg, std::string_view value) {
    if (value == "off") {
        std::vector<json::Member> kept;
        for (const auto& member : cfg)
            if (member.name != RIGCTLD_MEMBER) kept.push_back(member);
        // Rebuilding through from_members keeps the other members in their order; when there was
        // no such member the object comes out the same.
        cfg = json::Object::from_members(std::move(kept));
        return;
    }
    // parse runs before set, so a value that throws leaves `cfg` unchanged.
    cfg.set(std::string(RIGCTLD_MEMBER), rig::RigctldAddress::parse(value).text());
}

}  // namespace kovrel
