#pragma once

// A rig behind Hamlib's rigctld: each operation is a short series of rigctld commands on one
// connection (see RigctldClient), VFO A as the current VFO and VFO B as the split (TX) VFO.

#include <memory>

#include "kovrel/rig/backend.hpp"
#include "kovrel/rig/rigctld_client.hpp"

namespace kovrel::rig {

class RigctldBackend final : public RigBackend {
public:
    // `client` is connected.
    explicit RigctldBackend(std::shared_ptr<RigctldClient> client);
    // Ends the link.
    ~RigctldBackend() override;

    boost::asio::awaitable<RigReading> read() override;
    boost::asio::awaitable<bool> tune(std::int64_t freq_hz, const ResolvedMode& resolved) override;
    boost::asio::awaitable<bool> split(std::int64_t freq_a, std::int64_t freq_b, const ResolvedMode& resolved) override;
    boost::asio::awaitable<void> cancel_split() override;
    boost::asio::awaitable<bool> set_freq_b(std::int64_t freq_b) override;

private:
    // Sets the mode by `command` ("M" for VFO A, "X" for the split VFO). Gives whether it went
    // through, or there was no mode value to set; a refusal is logged as a WARNING.
    boost::asio::awaitable<bool> _set_mode(const char* command, const ResolvedMode& resolved);

    std::shared_ptr<RigctldClient> _client;
};

}  // namespace kovrel::rig
