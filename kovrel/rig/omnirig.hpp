#pragma once

// OmniRig's first rig, `Rig1`, as Kovrel uses it: the few properties and the one method it needs,
// nothing more. The COM implementation (Windows) and the test fake implement this interface; the
// controller sees only it.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kovrel::rig {

// COM automation is available to this build. Set per platform by the build.
inline constexpr bool HAS_WIN32 = KOVREL_HAS_COM;

inline constexpr std::string_view OMNIRIG_PROGID = "OmniRig.OmnirigX";

// A failed OmniRig call; what() is the text that log lines show as {error}.
class OmniRigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every member may throw (OmniRigError or any std::exception) with the failure's message text.
// Property accessors follow COM's get_/put_ naming. Used on the "COM-Worker" thread only.
class OmniRig {
public:
    virtual ~OmniRig() = default;

    virtual std::int64_t get_Status() = 0;
    virtual std::int64_t get_FreqA() = 0;
    virtual std::int64_t get_FreqB() = 0;
    virtual std::int64_t get_Split() = 0;
    virtual std::int64_t get_Mode() = 0;

    virtual void put_FreqA(std::int64_t hz) = 0;
    virtual void put_FreqB(std::int64_t hz) = 0;
    virtual void put_Mode(std::int64_t rig_mode) = 0;
    virtual void put_Split(std::int64_t on) = 0;

    // Sends `command` to the transceiver unchanged; Kovrel always passes 0 and "" for the reply.
    virtual void SendCustomCommand(const std::string& command, std::int64_t reply_length,
                                   const std::string& reply_end) = 0;
};

// Connects to OmniRig: called once, on the "COM-Worker" thread, which it may prepare (COM
// apartment) for the calls that follow there. Creates the object by OMNIRIG_PROGID and gives its
// `Rig1`; throws with the failure's message text when OmniRig cannot be reached.
using OmniRigFactory = std::function<std::unique_ptr<OmniRig>()>;

// The platform's factory; empty where COM automation is not available (HAS_WIN32 false).
OmniRigFactory platform_omnirig_factory();

}  // namespace kovrel::rig
