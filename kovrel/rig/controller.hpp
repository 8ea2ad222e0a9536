#pragma once

// The one handle on the transceiver. Every operation runs on the event loop thread; in real mode its
// rig work goes to the "COM-Worker" thread as one job, in simulation mode it uses the simulated
// transceiver kept here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kovrel/base/json.hpp"
#include "kovrel/rig/modes.hpp"
#include "kovrel/rig/omnirig.hpp"

namespace kovrel::rig {

// Keys in wire order; "freqKhz" is a double except in the error variant (json::Integer 0).
using RigStatus = json::Object;

// Seconds on a monotonic clock.
using MonotonicClock = std::function<double()>;

class ComWorker;

class OmniRigController {
public:
    // The platform's automation (none on Linux: simulation mode).
    explicit OmniRigController(std::string rig_name);
    // With `factory`: starts "COM-Worker", which connects through it; blocks up to 5 seconds.
    // An empty factory means simulation mode.
    OmniRigController(std::string rig_name, OmniRigFactory factory);
    OmniRigController(std::string rig_name, OmniRigFactory factory, MonotonicClock clock);
    // Lets the worker go; it ends after its current pass (it is never waited for).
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
    // A job's function: runs on the worker with the rig, gives its value or throws.
    template <typename T>
    using JobFunction = std::function<T(OmniRig&)>;

    void _start(OmniRigFactory factory);
    void _remember_forced_mode(const std::string& mode);
    // Queues `function` for the worker and gives its outcome on the event loop; throws
    // std::runtime_error("Event loop not set") at once, queuing nothing, when there is no loop.
    template <typename T>
    boost::asio::awaitable<T> _run_com(JobFunction<T> function);

    // Event loop thread only, unless noted.
    std::string _rig_name;
    bool _sim_mode;
    std::int64_t sim_freq = 14074000;
    std::string sim_mode_str = "USB";
    std::int64_t sim_freqB = 0;
    bool sim_split = false;
    // `_rig`, `_ready`, `_q` and `_q_lock` live in the worker, shared with its thread.
    std::shared_ptr<ComWorker> _worker;
    std::optional<boost::asio::any_io_executor> _loop;
    std::string _last_forced_mode;
    double _last_forced_time = 0.0;
    MonotonicClock _clock;
};

}  // namespace kovrel::rig
