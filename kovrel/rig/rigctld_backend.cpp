#include "kovrel/rig/rigctld_backend.hpp"

#include <charconv>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kovrel/base/log.hpp"

namespace net = boost::asio;

namespace kovrel::rig {
namespace {

const char* py_bool(bool value) { return value ? "True" : "False"; }

// A whole number from a reply's value; rigctld may write a frequency with a fraction ("14074000.000000").
std::int64_t number(const RigctldReply& reply, std::string_view key) {
    const auto text = reply.value(key);
    std::int64_t value = 0;
    if (text) {
        const char* end = text->data() + text->size();
        const auto [stop, ec] = std::from_chars(text->data(), end, value);
        if (ec == std::errc{} && stop != text->data() && (stop == end || *stop == '.')) return value;
    }
    throw RigctldError(fmt::format("rigctld gave no number for \"{}\"", key));
}

// Commands are built in named variables: GCC 12 destroys a temporary inside a co_await expression
// twice.
net::awaitable<RigctldReply> ask(RigctldClient& client, std::string_view line) {
    std::string text(line);
    co_return co_await client.command(std::move(text));
}

// Runs a command whose failure the operation survives; gives the failure's text, if any.
net::awaitable<std::optional<std::string>> failure_of(RigctldClient& client, std::string_view line) {
    try {
        co_await ask(client, line);
    } catch (const RigctldError& e) {
        co_return e.what();
    }
    co_return std::nullopt;
}

}  // namespace

RigctldBackend::RigctldBackend(std::shared_ptr<RigctldClient> client) : _client(std::move(client)) {}

RigctldBackend::~RigctldBackend() { _client->close(); }

net::awaitable<RigReading> RigctldBackend::read() {
    RigReading reading;
    const RigctldReply freq_a = co_await ask(*_client, "f");
    reading.freq_a = number(freq_a, "Frequency");
    // Split and VFO B as the COM path reads them: a failure counts as off and 0. The split (TX)
    // frequency is read only with split on: with split off Hamlib gives VFO A's frequency there.
    try {
        const RigctldReply split = co_await ask(*_client, "s");
        reading.split = number(split, "Split") != 0;
    } catch (const RigctldError&) {
        reading.split = false;
    }
    if (reading.split) {
        try {
            const RigctldReply freq_b = co_await ask(*_client, "i");
            reading.freq_b = number(freq_b, "TX Frequency");
        } catch (const RigctldError&) {
            reading.freq_b = 0;
        }
    }
    const RigctldReply mode = co_await ask(*_client, "m");
    const std::string raw = mode.value("Mode").value_or("");
    reading.mode = mode_from_hamlib(raw);
    // Hamlib's own name, unless it is not a plain mode name (outside text stays out of the log).
    log::info(fmt::format("[DIAG] FreqA={}  Mode_raw={}  Split={}", reading.freq_a, reading.mode == "?" ? "?" : raw,
                          py_bool(reading.split)));
    co_return reading;
}

net::awaitable<bool> RigctldBackend::_set_mode(const char* command, const ResolvedMode& resolved) {
    const auto name = resolved.rig_mode ? hamlib_mode(*resolved.rig_mode) : std::nullopt;
    if (!name) co_return !resolved.rig_mode;
    // Passband 0: the rig's own default for the mode.
    const std::string line = fmt::format("{} {} 0", command, *name);
    const auto failure = co_await failure_of(*_client, line);
    if (failure) {
        log::warning(fmt::format("  rigctld mode failed: {}", *failure));
        co_return false;
    }
    co_return true;
}

net::awaitable<bool> RigctldBackend::tune(std::int64_t freq_hz, const ResolvedMode& resolved) {
    if (freq_hz > 0) {
        const std::string line = fmt::format("F {}", freq_hz);
        co_await ask(*_client, line);
    }
    const bool mode_set = co_await _set_mode("M", resolved);
    if (mode_set && resolved.rig_mode) log::info(fmt::format("  rigctld mode OK: {}", *hamlib_mode(*resolved.rig_mode)));
    co_return mode_set;
}

net::awaitable<bool> RigctldBackend::split(std::int64_t freq_a, std::int64_t freq_b, const ResolvedMode& resolved) {
    const std::string vfo_a = fmt::format("F {}", freq_a);
    co_await ask(*_client, vfo_a);
    const bool mode_set = co_await _set_mode("M", resolved);
    co_await ask(*_client, "S 1 VFOB");
    const std::string vfo_b = fmt::format("I {}", freq_b);
    if (const auto failure = co_await failure_of(*_client, vfo_b)) log::warning(fmt::format("FreqB error: {}", *failure));
    co_await _set_mode("X", resolved);
    log_split_set(freq_a, freq_b, resolved);
    co_return mode_set;
}

net::awaitable<void> RigctldBackend::cancel_split() {
    co_await ask(*_client, "S 0 VFOA");
    log_split_cancelled();
}

net::awaitable<bool> RigctldBackend::set_freq_b(std::int64_t freq_b) {
    const std::string line = fmt::format("I {}", freq_b);
    const auto failure = co_await failure_of(*_client, line);
    if (failure) {
        log::warning(fmt::format("FreqB error: {}", *failure));
        co_return false;
    }
    co_return true;
}

}  // namespace kovrel::rig
