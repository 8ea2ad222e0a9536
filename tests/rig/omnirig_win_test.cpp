/*
 * Drives the client's COM path, platform_omnirig_factory, against the rig server double loaded
 * into the test process, then checks the calls the double logged. DoubleServer loads the DLL,
 * clears any registration and the double's state, and registers it when a test asks. Failures must
 * be set with fail() before the client makes its calls. Each client use runs on a thread of its
 * own through on_worker, and calls() reads the log back through the double's export.
 */
#include "kovrel/rig/omnirig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "kovrel/platform/process.hpp"

namespace kovrel::rig {
namespace {

using ::testing::ElementsAre;

// The test double of the rig server (omnirig_double_win.cpp), loaded into this process; the COM
// runtime finds the same module once it is registered.
class DoubleServer {
public:
    DoubleServer() {
        const auto path = platform::own_executable().parent_path() / "omnirig_double.dll";
        _module = ::LoadLibraryW(path.c_str());
        if (!_module) throw std::runtime_error("cannot load " + path.string());
        // Unregistering first keeps a registration left by an earlier run from letting the
        // unregistered test connect.
        unregister();
        call<void()>("omnirig_double_reset")();
    }
    ~DoubleServer() {
        unregister();
        ::FreeLibrary(_module);
    }
    void register_server() { EXPECT_EQ(call<HRESULT()>("DllRegisterServer")(), S_OK); }
    void unregister() { call<HRESULT()>("DllUnregisterServer")(); }
    void fail(const wchar_t* member, const wchar_t* description) {
        call<void(const wchar_t*, const wchar_t*)>("omnirig_double_fail")(member, description);
    }
    std::vector<std::string> calls() {
        // The double fills at most this buffer, and the text is then cut to the length it returns.
        std::string text(8192, '\0');
        const int size = call<int(char*, int)>("omnirig_double_calls")(text.data(), static_cast<int>(text.size()));
        text.resize(static_cast<std::size_t>(size));
        std::vector<std::string> lines;
        // Only lines ended by "\n" are taken, so the log's final newline adds no empty entry.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

private:
    template <typename F>
    F* call(const char* name) {
        auto* f = reinterpret_cast<F*>(reinterpret_cast<void*>(::GetProcAddress(_module, name)));
        if (!f) throw std::runtime_error(std::string("missing export ") + name);
        return f;
    }
    HMODULE _module = nullptr;
};

// Runs `body` on a thread of its own, as the rig worker would: the factory makes it an apartment.
void on_worker(const std::function<void()>& body) {
    std::exception_ptr failure;
    std::thread([&] {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    // Rethrown on the test thread after the join, so a throw in the body fails the test rather
    // than ending the process.
    if (failure) std::rethrow_exception(failure);
}

// The connection error's text, or empty when connecting succeeded.
std::string connect_failure() {
    std::string text;
    on_worker([&] {
        try {
            platform_omnirig_factory()();
        } catch (const std::exception& e) {
            text = e.what();
        }
    });
    return text;
}

TEST(ComOmniRig, WithoutTheServerRegisteredConnectingFailsWithTheSystemsText) {
    ASSERT_TRUE(HAS_WIN32);
    DoubleServer server;
    EXPECT_FALSE(connect_failure().empty());
    // Nothing is logged, not even "create": with no registration, COM never reaches the double.
    EXPECT_TRUE(server.calls().empty());
}

TEST(ComOmniRig, ReadsWritesAndSendsByLateBinding) {
    DoubleServer server;
    server.register_server();
    on_worker([] {
        auto rig = platform_omnirig_factory()();
        ASSERT_TRUE(rig);
        EXPECT_EQ(rig->get_Status(), 4);
        rig->put_FreqA(14074000);
        rig->put_Mode(0x00000100);
        rig->SendCustomCommand("MD02;", 0, "");
        EXPECT_EQ(rig->get_FreqA(), 14074000);
        EXPECT_EQ(rig->get_Mode(), 0x00000100);
        EXPECT_EQ(rig->get_FreqB(), 7076000);
        rig->put_Split(1);
        EXPECT_EQ(rig->get_Split(), 1);
    });
    // "create" and "get Rig1" come from connecting. The mode put appears as 256, the decimal of
    // 0x00000100, and FreqB reads its starting value since nothing wrote it.
    EXPECT_THAT(server.calls(),
                ElementsAre("create", "get Rig1", "get Status", "put FreqA=14074000", "put Mode=256",
                            "SendCustomCommand(MD02;, 0, \"\")", "get FreqA", "get Mode", "get FreqB", "put Split=1",
                            "get Split"));
}

TEST(ComOmniRig, AFailingMemberCarriesTheServersOwnText) {
    DoubleServer server;
    server.register_server();
    server.fail(L"FreqB", L"Rig n\u00b01 ne r\u00e9pond pas");
    // An empty description makes the double fail without exception information.
    server.fail(L"SendCustomCommand", L"");
    on_worker([] {
        auto rig = platform_omnirig_factory()();
        try {
            rig->get_FreqB();
            ADD_FAILURE() << "FreqB did not fail";
        } catch (const OmniRigError& e) {
            EXPECT_STREQ(e.what(), "Rig n\u00b01 ne r\u00e9pond pas");
        }
        // Without exception information: the system's text for the HRESULT (or its number).
        try {
            rig->SendCustomCommand("ST1;", 0, "");
            ADD_FAILURE() << "SendCustomCommand did not fail";
        } catch (const OmniRigError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
        // 7074000 is the double's starting FreqA: a failed member leaves the object and its values
        // as they were.
        EXPECT_EQ(rig->get_FreqA(), 7074000);  // the object stays usable
    });
}

TEST(ComOmniRig, AFailingRig1FailsTheConnection) {
    DoubleServer server;
    server.register_server();
    server.fail(L"Rig1", L"No rig configured");
    EXPECT_EQ(connect_failure(), "No rig configured");
}

}  // namespace
}  // namespace kovrel::rig
