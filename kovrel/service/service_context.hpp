#pragma once

// What every connection handler and the poller reach.

#include <chrono>

#include "kovrel/rig/controller.hpp"
#include "kovrel/service/registry.hpp"

namespace kovrel::service {

inline constexpr std::chrono::milliseconds QSY_SETTLE{300};

// What every handler reaches: the rig and the registry. Both outlive the event loop's work.
struct ServiceContext {
    rig::OmniRigController& rig;
    ClientRegistry& clients;
    // The pause between a successful "qsy" and its status broadcast (shorter only in tests).
    std::chrono::steady_clock::duration qsy_settle = QSY_SETTLE;
};

}  // namespace kovrel::service
