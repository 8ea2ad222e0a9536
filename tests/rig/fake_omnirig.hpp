/*
 * Holds a locked script of property values, per-member failures and delays, plus a call record.
 * The Rig the factory returns sends every getter and putter through read and write, and both go
 * through enter. enter records the call and looks up the script under the lock, then sleeps and
 * throws outside it. A slow member therefore doesn't block the test thread from changing the
 * script or inspecting calls. Readers get copies: calls() snapshots the record under the lock.
 */
#pragma once

// A scriptable stand-in for OmniRig's Rig1: values, a failure with its message for any member, a
// delay for any member and for the factory; every call is recorded in order with its thread.
// The script is shared between the test thread and the worker thread, hence the lock.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kovrel/rig/omnirig.hpp"

namespace kovrel::testing {

class FakeOmniRig {
public:
    using Clock = std::chrono::steady_clock;

    struct Call {
        std::string text;  // e.g. "get_Mode", "put_FreqA(7000000)", "SendCustomCommand(MD01;, 0, \"\")"
        std::thread::id thread;
        // Taken on entry, before any scripted delay, so gaps between calls include the previous
        // call's delay.
        Clock::time_point at;
    };

    // Members are named as the interface names them: "get_FreqA", "put_Split", "SendCustomCommand"
    // (any text) or "SendCustomCommand(ST1;)" (that text only).
    void set_value(const std::string& property, std::int64_t value) {
        std::lock_guard lock(_lock);
        _values[property] = value;
    }
    void fail(const std::string& member, std::string message) {
        std::lock_guard lock(_lock);
        // Scripting the same member again replaces its message.
        _failures[member] = std::move(message);
    }
    void delay(const std::string& member, std::chrono::milliseconds pause) {
        std::lock_guard lock(_lock);
        _delays[member] = pause;
    }
    void fail_factory(std::string message) {
        std::lock_guard lock(_lock);
        _factory_failure = std::move(message);
    }
    void delay_factory(std::chrono::milliseconds pause) {
        std::lock_guard lock(_lock);
        _factory_delay = pause;
    }

    // A copy, so callers can iterate while the worker keeps appending.
    std::vector<Call> calls() const {
        std::lock_guard lock(_lock);
        return _calls;
    }
    std::vector<std::string> call_texts() const {
        std::vector<std::string> texts;
        // Each helper takes its own snapshot, so two helper calls may see different records.
        for (const auto& call : calls()) texts.push_back(call.text);
        return texts;
    }
    bool was_called(const std::string& text) const {
        for (const auto& call : calls())
            if (call.text == text) return true;
        return false;
    }
    void clear_calls() {
        std::lock_guard lock(_lock);
        _calls.clear();
    }

    // A factory as the platform's would be: connects (after the scripted delay) or fails.
    static rig::OmniRigFactory factory(std::shared_ptr<FakeOmniRig> fake) {
        return [fake]() -> std::unique_ptr<rig::OmniRig> {
            std::optional<std::string> failure;
            std::chrono::milliseconds pause{};
            {
                std::lock_guard lock(fake->_lock);
                // The factory call is recorded before its delay, so a slow start shows up at once.
                fake->_calls.push_back({"factory", std::this_thread::get_id(), Clock::now()});
                failure = fake->_factory_failure;
                pause = fake->_factory_delay;
            }
            // Sleeps outside the lock, so the test thread can still read calls() during a delayed
            // start.
            std::this_thread::sleep_for(pause);
            if (failure) throw rig::OmniRigError(*failure);
            return std::make_unique<Rig>(fake);
        };
    }

private:
    // Owns a shared pointer, so the script outlives whichever side drops it last.
    class Rig final : public rig::OmniRig {
    public:
        explicit Rig(std::shared_ptr<FakeOmniRig> fake) : _fake(std::move(fake)) {}

        // get_Status, which the controller reads on connect, returns 0 unless a test sets a Status
        // value.
        std::int64_t get_Status() override { return _fake->read("Status"); }
        std::int64_t get_FreqA() override { return _fake->read("FreqA"); }
        std::int64_t get_FreqB() override { return _fake->read("FreqB"); }
        std::int64_t get_Split() override { return _fake->read("Split"); }
        std::int64_t get_Mode() override { return _fake->read("Mode"); }
        void put_FreqA(std::int64_t hz) override { _fake->write("FreqA", hz); }
        void put_FreqB(std::int64_t hz) override { _fake->write("FreqB", hz); }
        void put_Mode(std::int64_t rig_mode) override { _fake->write("Mode", rig_mode); }
        void put_Split(std::int64_t on) override { _fake->write("Split", on); }
        void SendCustomCommand(const std::string& command, std::int64_t reply_length,
                               const std::string& reply_end) override {
            // Two keys are looked up: the bare member, and the member with this command text. The
            // text-specific key comes second in the list, so when both are scripted its failure
            // and delay win.
            _fake->enter(fmt::format("SendCustomCommand({}, {}, \"{}\")", command, reply_length, reply_end),
                         {"SendCustomCommand", fmt::format("SendCustomCommand({})", command)});
        }

    private:
        std::shared_ptr<FakeOmniRig> _fake;
    };

    // Records the call, waits its delay, then throws its failure if one is scripted.
    void enter(const std::string& text, const std::vector<std::string>& members) {
        std::optional<std::string> failure;
        std::chrono::milliseconds pause{};
        {
            std::lock_guard lock(_lock);
            _calls.push_back({text, std::this_thread::get_id(), Clock::now()});
            // Members later in the list override earlier matches.
            for (const auto& member : members) {
                if (auto it = _failures.find(member); it != _failures.end()) failure = it->second;
                if (auto it = _delays.find(member); it != _delays.end()) pause = it->second;
            }
        }
        std::this_thread::sleep_for(pause);
        if (failure) throw rig::OmniRigError(*failure);
    }
    std::int64_t read(const std::string& property) {
        enter("get_" + property, {"get_" + property});
        std::lock_guard lock(_lock);
        // operator[] gives 0 for a property never set, so FreqB and Split read as 0 by default.
        return _values[property];
    }
    void write(const std::string& property, std::int64_t value) {
        // The value is stored only if enter did not throw, so a refused write leaves the old value
        // in place.
        enter(fmt::format("put_{}({})", property, value), {"put_" + property});
        std::lock_guard lock(_lock);
        _values[property] = value;
    }

    // mutable so that the const calls() can lock it.
    mutable std::mutex _lock;
    std::map<std::string, std::int64_t> _values;
    std::map<std::string, std::string> _failures;
    std::map<std::string, std::chrono::milliseconds> _delays;
    std::optional<std::string> _factory_failure;
    std::chrono::milliseconds _factory_delay{};
    std::vector<Call> _calls;
};

}  // namespace kovrel::testing
