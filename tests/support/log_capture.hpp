/*
 * Swaps spdlog's default logger for one writing into a private Sink, and restores the previous
 * logger on destruction, so overlapping captures must end in reverse order. Every query goes
 * through the Sink under its mutex.
 */
#pragma once

// Records the log's records ("[LEVEL] message") while it lives, in place of the default logger.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace kovrel::testing {

class LogCapture {
public:
    LogCapture() : _sink(std::make_shared<Sink>()), _previous(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("kovrel", _sink);
        // Trace and debug records are dropped before they reach the sink.
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Each record as "[LEVEL] message", in the order written.
    std::vector<std::string> lines() const { return _sink->lines(); }
    bool contains(const std::string& line) const {
        // Matches whole lines exactly, such as "[WARNING] disk full"; each call copies all lines.
        for (const auto& l : lines())
            if (l == line) return true;
        return false;
    }
    void clear() { _sink->clear(); }

private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> lines() {
            std::lock_guard lock(mutex_);
            return _lines;
        }
        void clear() {
            std::lock_guard lock(mutex_);
            _lines.clear();
        }

    protected:
        // base_sink calls this with mutex_ already held, so no lock is taken here.
        void sink_it_(const spdlog::details::log_msg& msg) override {
            // Indexed by spdlog's level enum, trace 0 through off 6; warn prints as WARNING.
            static constexpr const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "OFF"};
            _lines.push_back(std::string("[") + names[msg.level] + "] " + std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}

    private:
        std::vector<std::string> _lines;
    };

    std::shared_ptr<Sink> _sink;
    std::shared_ptr<spdlog::logger> _previous;
};

}  // namespace kovrel::testing
