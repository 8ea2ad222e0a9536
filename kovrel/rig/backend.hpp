#pragma once

// The one place where the ways of driving a transceiver differ: the COM rig server through the
// worker thread, Hamlib's rigctld over TCP, or the simulated transceiver. The controller resolves
// modes, keeps the forced mode and turns failures into results; a backend does the rig work.
//
// Every member is called on the event loop thread. A failure is an exception whose message is the
// text that log lines show as {error}.

#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "kovrel/rig/modes.hpp"

namespace kovrel::rig {

struct RigReading {
    std::int64_t freq_a = 0;
    std::int64_t freq_b = 0;
    bool split = false;
    std::string mode;         // decoded mode text
    bool simulation = false;  // read from the simulated transceiver
};

class RigBackend {
public:
    virtual ~RigBackend() = default;

    // The event loop that completes the backend's work; given once, before any operation.
    virtual void set_loop(boost::asio::any_io_executor) {}

    // Fails when VFO A or the mode cannot be read.
    virtual boost::asio::awaitable<RigReading> read() = 0;
    // VFO A (when `freq_hz` is above 0) and the mode. Gives whether the mode went to the rig, or there
    // was no mode value to write: only then does the controller trust it as the forced mode. Fails
    // when VFO A could not be set.
    virtual boost::asio::awaitable<bool> tune(std::int64_t freq_hz, const ResolvedMode& resolved) = 0;
    // VFO A, VFO B, the mode on both, split on. Gives whether VFO A's mode went to the rig; fails when
    // VFO A or split could not be set.
    virtual boost::asio::awaitable<bool> split(std::int64_t freq_a, std::int64_t freq_b, const ResolvedMode& resolved) = 0;
    // Fails when split could not be switched off.
    virtual boost::asio::awaitable<void> cancel_split() = 0;
    // Gives whether VFO B was written; logs its own failure.
    virtual boost::asio::awaitable<bool> set_freq_b(std::int64_t freq_b) = 0;

    // The simulated transceiver, not a rig.
    virtual bool simulated() const { return false; }
    // Jobs waiting for a worker thread (only the COM backend has one).
    virtual std::size_t queued_jobs() const { return 0; }
};

// Kilohertz with three decimals, as log lines show frequencies.
std::string khz(std::int64_t hz);

// A live rig's lines after a split and its cancellation (the simulation logs neither).
void log_split_set(std::int64_t freq_a, std::int64_t freq_b, const ResolvedMode& resolved);
void log_split_cancelled();

}  // namespace kovrel::rig
