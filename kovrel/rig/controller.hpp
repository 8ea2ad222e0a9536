#pragma once

// The one handle on the transceiver. Every operation runs on the event loop thread and does its rig
// work through one backend: the COM rig server (through the "COM-Worker" thread), Hamlib's rigctld,
// or the simulated transceiver. The operations, their results and their log lines are the same
// whatever the backend.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kovrel/base/json.hpp"
#include "kovrel/rig/backend.hpp"
#include "kovrel/rig/modes.hpp"
#include "kovrel/rig/omnirig.hpp"

namespace kovrel::rig {

// Keys in wire order; "freqKhz" is a double except in the error variant (json::Integer 0).
using RigStatus = json::Object;

// Seconds on a monotonic clock.
using MonotonicClock = std::function<double()>;

class OmniRigController {
public:
    // The platform's automation (none on Linux: simulation mode).
    explicit OmniRigController(std::string rig_name);
    // With `factory`: starts "COM-Worker", which connects through it; blocks up to 5 seconds.
    // An empty factory means simulation mode.
    OmniRigController(std::string rig_name, OmniRigFactory factory);
    OmniRigController(std::string rig_name, OmniRigFactory factory, MonotonicClock clock);
    // With a backend chosen by the caller.
    OmniRigController(std::string rig_name, std::unique_ptr<RigBackend> backend);
    OmniRigController(std::string rig_name, std::unique_ptr<RigBackend> backend, MonotonicClock clock);
    ~OmniRigController();
    OmniRigController(const OmniRigController&) = delete;
    OmniRigController& operator=(const OmniRigController&) = delete;

    // The event loop that completes every job; set once, before any operation in real mode.
    void set_loop(boost::asio::any_io_executor loop);

    boost::asio::awaitable<RigStatus> get_status();
    boost::asio::awaitable<bool> qsy(std::int64_t freq_hz, std::string mode_str);
    boost::asio::awaitable<bool> set_split(std::int64_t freq_a, std::int64_t freq_b, std::string mode_str = "");
    boost::asio::awaitable<bool> cancel_split();
    // True when VFO B was written (always in simulation).
    boost::asio::awaitable<bool> set_freq_b(std::int64_t freq_b);

    bool sim_mode() const;
    const std::string& rig_name() const;

    // Jobs queued and not yet taken by the worker.
    std::size_t queued_jobs() const;

private:
    void _remember_forced_mode(const std::string& mode);

    // Event loop thread only.
    std::string _rig_name;
    std::unique_ptr<RigBackend> _backend;
    std::string _last_forced_mode;
    double _last_forced_time = 0.0;
    MonotonicClock _clock;
};

}  // namespace kovrel::rig
