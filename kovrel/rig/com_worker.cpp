/*
 * Runs the worker thread's whole life. start() makes the shared worker and detaches a thread that
 * connects, reports the result through `_ready`, then drains the job list in passes until stopped.
 * The event loop reads that result once through wait_ready() and adds jobs through queue().
 */
#include "kovrel/rig/com_worker.hpp"

#include <thread>

#include <fmt/format.h>

#include "kovrel/base/log.hpp"
#include "kovrel/platform/thread.hpp"

namespace kovrel::rig {
namespace {

// Slept after every pass, even an empty one, so a newly queued job can wait about this long before
// the worker takes it.
constexpr auto PASS_PAUSE = std::chrono::milliseconds(50);

}  // namespace

std::shared_ptr<ComWorker> ComWorker::start(OmniRigFactory factory, std::string rig_name) {
    auto worker = std::make_shared<ComWorker>(Key{});
    worker->_ready_outcome = worker->_ready.get_future();
    // Detached: the process may end while OmniRig still holds the thread.
    std::thread([worker, factory = std::move(factory), rig_name = std::move(rig_name)]() mutable {
        worker->_com_worker(std::move(factory), rig_name);
    }).detach();
    return worker;
}

ComWorker::Outcome ComWorker::wait_ready(std::chrono::milliseconds limit) {
    // On a timeout the thread keeps running, and whatever it later sets in `_ready` is never read
    // here.
    if (_ready_outcome.wait_for(limit) != std::future_status::ready) return Outcome::timed_out;
    return _ready_outcome.get() ? Outcome::connected : Outcome::failed;
}

void ComWorker::queue(std::shared_ptr<RigJob> job) {
    std::lock_guard lock(_q_lock);
    _q.push_back(std::move(job));
}

std::size_t ComWorker::queued() const {
    std::lock_guard lock(_q_lock);
    return _q.size();
}

void ComWorker::stop() { _stopping.store(true); }

void ComWorker::_com_worker(OmniRigFactory factory, const std::string& rig_name) {
    platform::set_thread_name("COM-Worker");
    try {
        _rig = factory();
        if (!_rig) throw OmniRigError("OmniRig gave no rig");
        // Called only so that an unreachable rig throws now, during start-up, instead of in the
        // first job.
        _rig->get_Status();
    } catch (const std::exception& e) {
        log::error(fmt::format("OmniRig COM init failed: {}", e.what()));
        _rig.reset();
        _ready.set_value(false);
        return;
    }
    log::info(fmt::format("OmniRig connect\u00e9 \u2014 Rig1 ready ({})", rig_name));
    _ready.set_value(true);

    std::vector<std::shared_ptr<RigJob>> pass;
    for (;;) {
        {
            std::lock_guard lock(_q_lock);
            // The swap takes the whole list and leaves `_q` empty, so jobs run without the lock
            // while new ones are queued.
            pass.swap(_q);
        }
        // Returns only on an empty pass, so each job queued before stop() still runs.
        if (pass.empty() && _stopping.load()) return;
        for (const auto& job : pass) job->run(*_rig);
        pass.clear();
        platform::pause_thread(PASS_PAUSE);
    }
}

}  // namespace kovrel::rig
