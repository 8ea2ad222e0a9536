/*
 * Formatting shared by the backends for frequencies and split log lines.
 */
#include "kovrel/rig/backend.hpp"

#include <fmt/format.h>

#include "kovrel/base/log.hpp"

namespace kovrel::rig {

// For example, 14074000 Hz gives "14074.000".
std::string khz(std::int64_t hz) { return fmt::format("{:.3f}", static_cast<double>(hz) / 1000.0); }

void log_split_set(std::int64_t freq_a, std::int64_t freq_b, const ResolvedMode& resolved) {
    // A mode with no CAT text is logged as cat=None.
    log::info(fmt::format("SPLIT A={} B={} kHz mode={} cat={}", khz(freq_a), khz(freq_b), resolved.mode,
                          resolved.cat.value_or("None")));
}

void log_split_cancelled() { log::info("SPLIT cancelled"); }

}  // namespace kovrel::rig
