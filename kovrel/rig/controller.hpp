#pragma once

// The one handle on the transceiver. Every operation runs on the event loop thread; in real mode its
// rig work goes to the "COM-Worker" thread as one job, in simulation mode it uses the simulated
// transceiver kept here.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kovrel/app/json.hpp"
#include "kovrel/rig/omnirig.hpp"

namespace kovrel::rig {

// Keys in wire order; "freqKhz" is a double except in the error variant (json::Integer 0).
using RigStatus = json::Object;

// Seconds on a monotonic clock.
using MonotonicClock = std::function<double()>;

// A mode as the tune and split operations resolve it.
struct ResolvedMode {
    std::string mode;                     // upper-case mode text
    std::optional<std::int64_t> rig_mode;  // rig mode value, when the text has one
    std::optional<std::string> cat;        // CAT text, when the value has one
    friend bool operator==(const ResolvedMode&, const ResolvedMode&) = default;
};

// A rig mode value as log lines and undecodable modes show it: "0x" and at least eight upper-case
// hex digits, a minus sign (counted in the eight places) for negative values.
std::string hex_rig_mode(std::int64_t value);

class ComWorker;

class OmniRigController {
public:
    struct ModeBit {
        std::int64_t bit;
        std::string_view mode;
    };
    struct Band {
        std::int64_t lowest_hz;
        std::int64_t highest_hz;
    };
    struct ModeValue {
        std::string_view mode;
        std::optional<std::int64_t> rig_mode;
    };
    struct ModeCat {
        std::int64_t rig_mode;
        std::string_view cat;
    };

    // Tried in this order when decoding: the lowest set bit wins.
    static constexpr std::array<ModeBit, 13> MODE_BITS{{
        {1, "SSB"}, {2, "CW"}, {4, "RTTY"}, {8, "AM"}, {16, "FM"}, {32, "DIGI"}, {64, "PKT"},
        {128, "LSB"}, {256, "USB"}, {512, "CW-R"}, {1024, "RTTY-R"}, {2048, "DIG-L"}, {4096, "DIG-U"},
    }};
    // Where "SSB" means lower sideband; both bounds included.
    static constexpr std::array<Band, 3> LSB_BANDS_HZ{{
        {1800000, 2000000}, {3500000, 4000000}, {7000000, 7300000},
    }};
    static constexpr std::array<ModeValue, 25> MODE_TO_RIG{{
        {"USB", 256},     {"LSB", 128},    {"CW-U", 2},       {"CW-L", 512},   {"CW", 2},
        {"CW-R", 512},    {"AM", 8},       {"FM", 16},        {"DATA-L", 2048}, {"DATA-U", 4096},
        {"DIG-L", 2048},  {"DIG-U", 4096}, {"RTTY", 4},       {"RTTY-R", 1024}, {"FT8", 256},
        {"FT4", 256},     {"FT2", 256},    {"JS8", 256},      {"WSPR", 256},   {"PSK31", 256},
        {"PSK63", 256},   {"PSK", 256},    {"DIGI", 256},     {"DIGITAL", 256}, {"SSB", std::nullopt},
    }};
    static constexpr std::array<ModeCat, 9> RM_TO_CAT{{
        {128, "MD01;"}, {256, "MD02;"}, {2, "MD03;"}, {16, "MD04;"}, {8, "MD05;"},
        {512, "MD07;"}, {2048, "MD08;"}, {4096, "MD0C;"}, {4, "MD08;"},
    }};

    static std::int64_t resolve_ssb_mode(std::int64_t freq_hz);
    static std::string resolve_ssb_mode_str(std::int64_t freq_hz);
    // The mode text of a rig mode value read together with VFO A at `freq_hz`.
    static std::string _mode_bits_to_str(std::int64_t rig_mode, std::int64_t freq_hz);
    static ResolvedMode resolve_qsy_mode(std::string_view mode_str, std::int64_t freq_hz);
    static ResolvedMode resolve_split_mode(std::string_view mode_str, std::int64_t freq_a);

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
