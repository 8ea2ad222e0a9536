#include "kovrel/rig/com_backend.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/platform/thread.hpp"
#include "kovrel/rig/com_worker.hpp"

namespace net = boost::asio;

namespace kovrel::rig {
namespace {

constexpr auto READY_LIMIT = std::chrono::seconds(5);
constexpr auto SPLIT_PAUSE = std::chrono::milliseconds(50);

const char* py_bool(bool value) { return value ? "True" : "False"; }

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

RigReading read_rig(OmniRig& rig) {
    RigReading reading;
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

std::unique_ptr<ComBackend> ComBackend::start(OmniRigFactory factory, const std::string& rig_name) {
    auto worker = ComWorker::start(std::move(factory), rig_name);
    switch (worker->wait_ready(READY_LIMIT)) {
        case ComWorker::Outcome::connected:
            return std::make_unique<ComBackend>(std::move(worker));
        case ComWorker::Outcome::failed:
            break;  // the worker has logged why
        case ComWorker::Outcome::timed_out:
            // The worker is left to itself (it holds its own reference); whatever it does later, the
            // choice is settled.
            log::error("OmniRig COM timeout \u2014 simulation mode");
            break;
    }
    return nullptr;
}

ComBackend::ComBackend(std::shared_ptr<ComWorker> worker) : _worker(std::move(worker)) {}

ComBackend::~ComBackend() { _worker->stop(); }

void ComBackend::set_loop(net::any_io_executor loop) { _loop = std::move(loop); }

std::size_t ComBackend::queued_jobs() const { return _worker->queued(); }

// Callers build the job in a named variable: GCC 12 destroys a temporary inside a co_await expression
// twice.
template <typename T>
net::awaitable<T> ComBackend::_run_com(JobFunction<T> function) {
    if (!_loop) throw std::runtime_error("Event loop not set");
    return async_run_job(_worker, *_loop, std::move(function), net::use_awaitable);
}

net::awaitable<RigReading> ComBackend::read() {
    JobFunction<RigReading> job = read_rig;
    co_return co_await _run_com(std::move(job));
}

net::awaitable<bool> ComBackend::tune(std::int64_t freq_hz, const ResolvedMode& resolved) {
    JobFunction<bool> job = [freq_hz, resolved](OmniRig& rig) { return tune_rig(rig, freq_hz, resolved); };
    co_return co_await _run_com(std::move(job));
}

net::awaitable<bool> ComBackend::split(std::int64_t freq_a, std::int64_t freq_b, const ResolvedMode& resolved) {
    JobFunction<bool> job = [freq_a, freq_b, resolved](OmniRig& rig) {
        return split_rig(rig, freq_a, freq_b, resolved);
    };
    const bool mode_set = co_await _run_com(std::move(job));
    log_split_set(freq_a, freq_b, resolved);
    co_return mode_set;
}

net::awaitable<void> ComBackend::cancel_split() {
    JobFunction<bool> job = [](OmniRig& rig) {
        // When both ways fail, the Split write's failure fails the job.
        if (!attempt([&] { rig.SendCustomCommand("ST0;", 0, ""); })) rig.put_Split(0);
        return true;
    };
    co_await _run_com(std::move(job));
    log_split_cancelled();
}

net::awaitable<bool> ComBackend::set_freq_b(std::int64_t freq_b) {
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
}

}  // namespace kovrel::rig
