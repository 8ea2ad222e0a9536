#include "kovrel/rig/controller.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/platform/thread.hpp"
#include "kovrel/rig/com_worker.hpp"

namespace net = boost::asio;

namespace kovrel::rig {
namespace {

constexpr auto READY_LIMIT = std::chrono::seconds(5);
constexpr double FORCED_MODE_SECONDS = 10.0;
constexpr auto SPLIT_PAUSE = std::chrono::milliseconds(50);

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* py_bool(bool value) { return value ? "True" : "False"; }

std::string khz(std::int64_t hz) { return fmt::format("{:.3f}", static_cast<double>(hz) / 1000.0); }

// A step whose failure the job deliberately ignores; gives whether it went through.
template <typename Step>
bool attempt(Step&& step) {
    try {
        step();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A cancelled waiter is not a rig failure: let it leave the operation unlogged.
void rethrow_if_cancelled(const std::exception& failure) {
    const auto* system = dynamic_cast<const boost::system::system_error*>(&failure);
    if (system && system->code() == net::error::operation_aborted) throw;
}

struct Reading {
    std::int64_t freq_a = 0;
    std::int64_t freq_b = 0;
    bool split = false;
    std::string mode;
};

Reading read_rig(OmniRig& rig) {
    Reading reading;
    reading.freq_a = rig.get_FreqA();
    if (!attempt([&] { reading.freq_b = rig.get_FreqB(); })) reading.freq_b = 0;
    if (!attempt([&] { reading.split = rig.get_Split() != 0; })) reading.split = false;
    const std::int64_t raw = rig.get_Mode();
    log::info(fmt::format("[DIAG] FreqA={}  Mode_raw={}  Split={}", reading.freq_a, hex_rig_mode(raw),
                          py_bool(reading.split)));
    reading.mode = _mode_bits_to_str(raw, reading.freq_a);
    return reading;
}

// Gives whether the mode went to the rig (or there was no mode value to write).
bool tune_rig(OmniRig& rig, std::int64_t freq_hz, const ResolvedMode& resolved) {
    if (freq_hz > 0) rig.put_FreqA(freq_hz);
    if (resolved.cat) {
        try {
            rig.SendCustomCommand(*resolved.cat, 0, "");
            log::info(fmt::format("  CAT OK: {}", *resolved.cat));
            return true;
        } catch (const std::exception& e) {
            log::warning(fmt::format("  SendCustomCommand({}) failed: {}", *resolved.cat, e.what()));
        }
    }
    if (!resolved.rig_mode) return !resolved.cat;
    try {
        rig.put_Mode(*resolved.rig_mode);
        log::info(fmt::format("  rig.Mode={} fallback OK", hex_rig_mode(*resolved.rig_mode)));
        return true;
    } catch (const std::exception& e) {
        log::warning(fmt::format("  rig.Mode fallback failed: {}", e.what()));
        return false;
    }
}

// The split job's mode step: the CAT text, else the mode value; no fallback between them.
bool set_split_mode(OmniRig& rig, const ResolvedMode& resolved) {
    if (resolved.cat) return attempt([&] { rig.SendCustomCommand(*resolved.cat, 0, ""); });
    if (resolved.rig_mode) return attempt([&] { rig.put_Mode(*resolved.rig_mode); });
    return true;
}

void send_ignoring_failure(OmniRig& rig, const std::string& command) {
    attempt([&] { rig.SendCustomCommand(command, 0, ""); });
}

// Gives whether VFO A's mode went to the rig. Fails when VFO A or split cannot be set.
bool split_rig(OmniRig& rig, std::int64_t freq_a, std::int64_t freq_b, const ResolvedMode& resolved) {
    rig.put_FreqA(freq_a);
    const bool mode_set = set_split_mode(rig, resolved);
    send_ignoring_failure(rig, "VS1;");
    platform::pause_thread(SPLIT_PAUSE);
    attempt([&] { rig.put_FreqB(freq_b); });
    set_split_mode(rig, resolved);
    platform::pause_thread(SPLIT_PAUSE);
    send_ignoring_failure(rig, "VS0;");
    platform::pause_thread(SPLIT_PAUSE);
    // When both ways fail, the Split write's failure fails the job.
    if (!attempt([&] { rig.SendCustomCommand("ST1;", 0, ""); })) rig.put_Split(1);
    return mode_set;
}

}  // namespace

OmniRigController::OmniRigController(std::string rig_name)
    : OmniRigController(std::move(rig_name), platform_omnirig_factory()) {}

OmniRigController::OmniRigController(std::string rig_name, OmniRigFactory factory)
    : OmniRigController(std::move(rig_name), std::move(factory), steady_seconds) {}

OmniRigController::OmniRigController(std::string rig_name, OmniRigFactory factory, MonotonicClock clock)
    : _rig_name(std::move(rig_name)), _sim_mode(!factory), _clock(std::move(clock)) {
    _start(std::move(factory));
}

OmniRigController::~OmniRigController() {
    if (_worker) _worker->stop();
}

void OmniRigController::_start(OmniRigFactory factory) {
    if (!factory) {
        log::info("COM automation not available \u2014 simulation mode");
        return;
    }
    _worker = ComWorker::start(std::move(factory), _rig_name);
    switch (_worker->wait_ready(READY_LIMIT)) {
        case ComWorker::Outcome::connected:
            break;
        case ComWorker::Outcome::failed:
            _sim_mode = true;  // the worker has logged why
            break;
        case ComWorker::Outcome::timed_out:
            // The worker is left to itself; whatever it does later, the mode stays settled.
            log::error("OmniRig COM timeout \u2014 simulation mode");
            _sim_mode = true;
            break;
    }
}

void OmniRigController::set_loop(net::any_io_executor loop) { _loop = std::move(loop); }

bool OmniRigController::sim_mode() const { return _sim_mode; }

const std::string& OmniRigController::rig_name() const { return _rig_name; }

std::size_t OmniRigController::queued_jobs() const { return _worker ? _worker->queued() : 0; }

// Callers build the job in a named variable: GCC 12 destroys a temporary inside a co_await expression
// twice.
template <typename T>
net::awaitable<T> OmniRigController::_run_com(JobFunction<T> function) {
    if (!_loop) throw std::runtime_error("Event loop not set");
    return async_run_job(_worker, *_loop, std::move(function), net::use_awaitable);
}

void OmniRigController::_remember_forced_mode(const std::string& mode) {
    _last_forced_mode = mode;
    _last_forced_time = _clock();
}

net::awaitable<RigStatus> OmniRigController::get_status() {
    RigStatus status;
    if (_sim_mode) {
        status.set("freqHz", sim_freq);
        status.set("freqKhz", static_cast<double>(sim_freq) / 1000.0);
        status.set("freqBHz", sim_freqB);
        status.set("split", sim_split);
        status.set("mode", sim_mode_str);
        status.set("simulation", true);
        status.set("status", "simulation");
        status.set("rigName", _rig_name);
        co_return status;
    }
    std::optional<Reading> reading;
    try {
        JobFunction<Reading> job = read_rig;
        reading = co_await _run_com(std::move(job));
    } catch (const std::exception& e) {
        rethrow_if_cancelled(e);
        log::warning(fmt::format("get_status error: {}", e.what()));
    }
    if (!reading) {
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
    status.set("freqHz", reading->freq_a);
    status.set("freqKhz", static_cast<double>(reading->freq_a) / 1000.0);
    status.set("freqBHz", reading->freq_b);
    status.set("split", reading->split);
    status.set("mode", reading->mode);
    status.set("simulation", false);
    status.set("status", "connected");
    status.set("rigName", _rig_name);
    co_return status;
}

net::awaitable<bool> OmniRigController::qsy(std::int64_t freq_hz, std::string mode_str) {
    const ResolvedMode resolved = resolve_qsy_mode(mode_str, freq_hz);
    log::info(fmt::format("QSY \u2192 {} kHz  mode={}  cat={}", khz(freq_hz), resolved.mode,
                          resolved.cat.value_or("None")));
    if (_sim_mode) {
        if (freq_hz > 0) sim_freq = freq_hz;
        sim_mode_str = resolved.mode;
        co_return true;
    }
    try {
        JobFunction<bool> job = [freq_hz, resolved](OmniRig& rig) { return tune_rig(rig, freq_hz, resolved); };
        const bool mode_set = co_await _run_com(std::move(job));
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
    if (_sim_mode) {
        sim_freq = freq_a;
        sim_freqB = freq_b;
        sim_split = true;
        co_return true;
    }
    try {
        JobFunction<bool> job = [freq_a, freq_b, resolved](OmniRig& rig) {
            return split_rig(rig, freq_a, freq_b, resolved);
        };
        const bool mode_set = co_await _run_com(std::move(job));
        log::info(fmt::format("SPLIT A={} B={} kHz mode={} cat={}", khz(freq_a), khz(freq_b), resolved.mode,
                              resolved.cat.value_or("None")));
        if (mode_set) _remember_forced_mode(resolved.mode);
        co_return true;
    } catch (const std::exception& e) {
        rethrow_if_cancelled(e);
        log::error(fmt::format("set_split error: {}", e.what()));
    }
    co_return false;
}

net::awaitable<bool> OmniRigController::cancel_split() {
    if (_sim_mode) {
        sim_split = false;
        co_return true;
    }
    try {
        JobFunction<bool> job = [](OmniRig& rig) {
            // When both ways fail, the Split write's failure fails the job.
            if (!attempt([&] { rig.SendCustomCommand("ST0;", 0, ""); })) rig.put_Split(0);
            return true;
        };
        co_await _run_com(std::move(job));
        log::info("SPLIT cancelled");
        co_return true;
    } catch (const std::exception& e) {
        rethrow_if_cancelled(e);
        log::error(fmt::format("cancel_split error: {}", e.what()));
    }
    co_return false;
}

net::awaitable<bool> OmniRigController::set_freq_b(std::int64_t freq_b) {
    if (_sim_mode) {
        sim_freqB = freq_b;
        co_return true;
    }
    try {
        JobFunction<bool> job = [freq_b](OmniRig& rig) {
            try {
                rig.put_FreqB(freq_b);
                return true;
            } catch (const std::exception& e) {
                log::warning(fmt::format("FreqB error: {}", e.what()));
                return false;
            }
        };
        co_return co_await _run_com(std::move(job));
    } catch (const std::exception& e) {
        rethrow_if_cancelled(e);
        log::warning(fmt::format("FreqB error: {}", e.what()));
    }
    co_return false;
}

}  // namespace kovrel::rig
