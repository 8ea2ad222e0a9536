/*
 * Maps each rig operation to backend calls and turns the outcome into what clients see, either a
 * status object or true/false. Failures are logged and reported as an error status or false. Only
 * a cancelled waiter's operation_aborted propagates. When a tune or split reports that it wrote a
 * mode, that mode is stamped with the clock, and get_status shows it instead of the rig's reading
 * for FORCED_MODE_SECONDS.
 */
#include "kovrel/rig/controller.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/rig/com_backend.hpp"
#include "kovrel/rig/simulated_backend.hpp"

namespace net = boost::asio;

namespace kovrel::rig {
namespace {

// Example: a mode written at clock 100.0 overrides readings while the clock is below 110.0.
constexpr double FORCED_MODE_SECONDS = 10.0;

double steady_seconds() {
    // Seconds since the steady clock's epoch; only differences between two calls matter.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A cancelled waiter is not a rig failure: let it leave the operation unlogged.
void rethrow_if_cancelled(const std::exception& failure) {
    const auto* system = dynamic_cast<const boost::system::system_error*>(&failure);
    // The bare throw rethrows the exception being handled, so this works only inside a catch
    // block; other failures return here and the caller logs them.
    if (system && system->code() == net::error::operation_aborted) throw;
}

// The COM rig server when it answers; the simulated transceiver otherwise.
std::unique_ptr<RigBackend> com_or_simulation(OmniRigFactory factory, const std::string& rig_name) {
    // An empty factory goes straight to simulation, and no worker thread is started.
    if (!factory) {
        log::info("COM automation not available \u2014 simulation mode");
        return std::make_unique<SimulatedBackend>();
    }
    // start() blocks for up to 5 seconds; when it returns null it has already logged why, so the
    // fallback adds no line.
    if (auto com = ComBackend::start(std::move(factory), rig_name)) return com;
    return std::make_unique<SimulatedBackend>();
}

}  // namespace

OmniRigController::OmniRigController(std::string rig_name)
    : OmniRigController(std::move(rig_name), platform_omnirig_factory()) {}

OmniRigController::OmniRigController(std::string rig_name, OmniRigFactory factory)
    : OmniRigController(std::move(rig_name), std::move(factory), steady_seconds) {}

OmniRigController::OmniRigController(std::string rig_name, OmniRigFactory factory, MonotonicClock clock)
    : _rig_name(std::move(rig_name)), _clock(std::move(clock)) {
    _backend = com_or_simulation(std::move(factory), _rig_name);
}

OmniRigController::OmniRigController(std::string rig_name, std::unique_ptr<RigBackend> backend)
    : OmniRigController(std::move(rig_name), std::move(backend), steady_seconds) {}

OmniRigController::OmniRigController(std::string rig_name, std::unique_ptr<RigBackend> backend, MonotonicClock clock)
    : _rig_name(std::move(rig_name)), _backend(std::move(backend)), _clock(std::move(clock)) {}

OmniRigController::~OmniRigController() = default;

// Passed straight through; until this is called, the COM backend refuses every job with "Event
// loop not set", which the operations log as failures.
void OmniRigController::set_loop(net::any_io_executor loop) { _backend->set_loop(std::move(loop)); }

bool OmniRigController::sim_mode() const { return _backend->simulated(); }

const std::string& OmniRigController::rig_name() const { return _rig_name; }

std::size_t OmniRigController::queued_jobs() const { return _backend->queued_jobs(); }

void OmniRigController::_remember_forced_mode(const std::string& mode) {
    _last_forced_mode = mode;
    // Stamped with `_clock`, the same clock get_status compares against.
    _last_forced_time = _clock();
}

net::awaitable<RigStatus> OmniRigController::get_status() {
    RigStatus status;
    std::optional<RigReading> reading;
    try {
        // Any failure other than cancellation leaves `reading` empty, which gives the error status
        // below.
        reading = co_await _backend->read();
    } catch (const std::exception& e) {
        rethrow_if_cancelled(e);
        log::warning(fmt::format("get_status error: {}", e.what()));
    }
    if (!reading) {
        // Integer zeros here, while a good reading gives freqKhz as a double.
        status.set("freqHz", 0);
        status.set("freqKhz", 0);
        status.set("mode", "?");
        status.set("simulation", false);
        status.set("status", "error");
        status.set("rigName", _rig_name);
        co_return status;
    }
    // Many rigs report a stale mode for a while after a change; trust what was written.
    if (!_last_forced_mode.empty() && _clock() - _last_forced_time < FORCED_MODE_SECONDS)
        reading->mode = _last_forced_mode;
    // Example: freq_a 7074000 gives freqHz 7074000 and freqKhz 7074.0.
    status.set("freqHz", reading->freq_a);
    status.set("freqKhz", static_cast<double>(reading->freq_a) / 1000.0);
    status.set("freqBHz", reading->freq_b);
    status.set("split", reading->split);
    status.set("mode", reading->mode);
    status.set("simulation", reading->simulation);
    // Follows the reading's own simulation flag, not sim_mode().
    status.set("status", reading->simulation ? "simulation" : "connected");
    status.set("rigName", _rig_name);
    co_return status;
}

net::awaitable<bool> OmniRigController::qsy(std::int64_t freq_hz, std::string mode_str) {
    // Resolved before the try so the log line shows the resolved mode and CAT text even when the
    // tune later fails.
    const ResolvedMode resolved = resolve_qsy_mode(mode_str, freq_hz);
    log::info(fmt::format("QSY \u2192 {} kHz  mode={}  cat={}", khz(freq_hz), resolved.mode,
                          resolved.cat.value_or("None")));
    try {
        // The returned flag says only whether a mode was written; the tune succeeds either way,
        // and only a written mode is remembered.
        const bool mode_set = co_await _backend->tune(freq_hz, resolved);
        if (mode_set) _remember_forced_mode(resolved.mode);
        co_return true;
    } catch (const std::exception& e) {
        rethrow_if_cancelled(e);
        log::error(fmt::format("QSY error: {}", e.what()));
    }
    co_return false;
}

net::awaitable<bool> OmniRigController::set_split(std::int64_t freq_a, std::int64_t freq_b, std::string mode_str) {
    const ResolvedMode resolved = resolve_split_mode(mode_str, freq_a);
    try {
        // As in qsy(): true once the split is set, and the mode is remembered only when the
        // backend wrote it. No log line precedes the call.
        const bool mode_set = co_await _backend->split(freq_a, freq_b, resolved);
        if (mode_set) _remember_forced_mode(resolved.mode);
        co_return true;
    } catch (const std::exception& e) {
        rethrow_if_cancelled(e);
        log::error(fmt::format("set_split error: {}", e.what()));
    }
    co_return false;
}

net::awaitable<bool> OmniRigController::cancel_split() {
    try {
        // Success has nothing more to report; any failure except cancellation gives false.
        co_await _backend->cancel_split();
        co_return true;
    } catch (const std::exception& e) {
        rethrow_if_cancelled(e);
        log::error(fmt::format("cancel_split error: {}", e.what()));
    }
    co_return false;
}

net::awaitable<bool> OmniRigController::set_freq_b(std::int64_t freq_b) {
    try {
        // The backend's answer passes through unchanged, so false can mean VFO B was not written
        // without any failure. Thrown failures are logged only as warnings.
        co_return co_await _backend->set_freq_b(freq_b);
    } catch (const std::exception& e) {
        rethrow_if_cancelled(e);
        log::warning(fmt::format("FreqB error: {}", e.what()));
    }
    co_return false;
}

}  // namespace kovrel::rig
