#pragma once

// The COM rig server's first rig, driven through the "COM-Worker" thread: each operation is one job.

#include <memory>
#include <optional>
#include <string>

#include "kovrel/rig/backend.hpp"
#include "kovrel/rig/omnirig.hpp"

namespace kovrel::rig {

class ComWorker;

class ComBackend final : public RigBackend {
public:
    // Starts "COM-Worker", which connects through `factory`, and waits up to 5 seconds for it (this
    // blocks the caller). Null when the rig server failed or did not answer in time; the line that
    // says so has been logged.
    static std::unique_ptr<ComBackend> start(OmniRigFactory factory, const std::string& rig_name);

    explicit ComBackend(std::shared_ptr<ComWorker> worker);
    // Lets the worker go; it ends after its current pass (it is never waited for).
    ~ComBackend() override;

    void set_loop(boost::asio::any_io_executor loop) override;
    boost::asio::awaitable<RigReading> read() override;
    boost::asio::awaitable<bool> tune(std::int64_t freq_hz, const ResolvedMode& resolved) override;
    boost::asio::awaitable<bool> split(std::int64_t freq_a, std::int64_t freq_b, const ResolvedMode& resolved) override;
    boost::asio::awaitable<void> cancel_split() override;
    boost::asio::awaitable<bool> set_freq_b(std::int64_t freq_b) override;
    std::size_t queued_jobs() const override;

private:
    // A job's function: runs on the worker with the rig, gives its value or throws.
    template <typename T>
    using JobFunction = std::function<T(OmniRig&)>;

    // Queues `function` for the worker and gives its outcome on the event loop; throws
    // std::runtime_error("Event loop not set") at once, queuing nothing, when there is no loop.
    template <typename T>
    boost::asio::awaitable<T> _run_com(JobFunction<T> function);

    // `_rig`, `_ready`, `_q` and `_q_lock` live in the worker, shared with its thread.
    std::shared_ptr<ComWorker> _worker;
    std::optional<boost::asio::any_io_executor> _loop;
};

}  // namespace kovrel::rig
