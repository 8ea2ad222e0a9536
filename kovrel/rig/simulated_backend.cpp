/*
 * Holds the simulated rig's state in four fields that the operations overwrite and read() reports
 * back, with its last field true. tune and split always answer false and set_freq_b true. A tune
 * with a frequency of zero or below changes only the mode.
 */
#include "kovrel/rig/simulated_backend.hpp"

namespace net = boost::asio;

namespace kovrel::rig {

net::awaitable<RigReading> SimulatedBackend::read() {
    co_return RigReading{sim_freq, sim_freqB, sim_split, sim_mode_str, true};
}

net::awaitable<bool> SimulatedBackend::tune(std::int64_t freq_hz, const ResolvedMode& resolved) {
    if (freq_hz > 0) sim_freq = freq_hz;
    sim_mode_str = resolved.mode;
    co_return false;
}

net::awaitable<bool> SimulatedBackend::split(std::int64_t freq_a, std::int64_t freq_b, const ResolvedMode&) {
    sim_freq = freq_a;
    sim_freqB = freq_b;
    sim_split = true;
    co_return false;
}

net::awaitable<void> SimulatedBackend::cancel_split() {
    sim_split = false;
    co_return;
}

net::awaitable<bool> SimulatedBackend::set_freq_b(std::int64_t freq_b) {
    sim_freqB = freq_b;
    co_return true;
}

}  // namespace kovrel::rig
