#pragma once

// The simulated transceiver: what the web page works against when no rig answers. Its values change
// only through the operations; nothing is logged and nothing fails.

#include <cstdint>
#include <string>

#include "kovrel/rig/backend.hpp"

namespace kovrel::rig {

class SimulatedBackend final : public RigBackend {
public:
    boost::asio::awaitable<RigReading> read() override;
    // Keeps the mode text as the simulated mode; the forced mode is never needed.
    boost::asio::awaitable<bool> tune(std::int64_t freq_hz, const ResolvedMode& resolved) override;
    // Leaves the simulated mode as it was.
    boost::asio::awaitable<bool> split(std::int64_t freq_a, std::int64_t freq_b, const ResolvedMode& resolved) override;
    boost::asio::awaitable<void> cancel_split() override;
    boost::asio::awaitable<bool> set_freq_b(std::int64_t freq_b) override;
    bool simulated() const override { return true; }

private:
    std::int64_t sim_freq = 14074000;
    std::string sim_mode_str = "USB";
    std::int64_t sim_freqB = 0;
    bool sim_split = false;
};

}  // namespace kovrel::rig
