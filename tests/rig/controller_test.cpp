/*
 * Tests OmniRigController against a scripted rig object. Each test builds a controller from a
 * factory and may hand it an io_context executor. It then drives the coroutine operations through
 * run() and checks the recorded rig calls, their threads and timestamps, and the captured log
 * lines. RealRig gathers what the real-mode tests share: the log capture, the scripted rig, a
 * clock value the controller reads, and the loop. Call forget() after construction so that the
 * connect-time calls and log line stay out of a test's expectations.
 */
#include "kovrel/rig/controller.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kovrel/base/json.hpp"
#include "rig/fake_omnirig.hpp"
#include "support/log_capture.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace kovrel::rig {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::FakeOmniRig;
using testing::LogCapture;

// Log line expected once the factory and the first get_Status succeed. Tests use it both to expect
// a connect and to poll for a late one.
constexpr const char* CONNECTED_LINE = "[INFO] OmniRig connect\u00e9 \u2014 Rig1 ready (IC-7300)";
// Text the scripted rig records for SendCustomCommand when given reply length 0 and an empty reply
// end. fmt::runtime is needed below because this pattern is not a literal at the call site.
constexpr const char* SEND = "SendCustomCommand({}, 0, \"\")";

// For example, send("MD01;") gives SendCustomCommand(MD01;, 0, "") exactly as the scripted rig
// formats it.
std::string send(const std::string& command) { return fmt::format(fmt::runtime(SEND), command); }

// Serialising the whole status lets one string comparison also check key order and number
// rendering, such as 14074.0 against 0.
std::string wire(const RigStatus& status) { return json::write_wire(status); }

// Expected wire text of a connected real-mode status. khz is passed as text so the exact rendering
// is pinned, for example "7074.5" for 7074500 Hz.
std::string connected(std::int64_t hz, const char* khz, std::int64_t hz_b, bool split, const std::string& mode) {
    return fmt::format(
        "{{\"freqHz\": {}, \"freqKhz\": {}, \"freqBHz\": {}, \"split\": {}, \"mode\": \"{}\", \"simulation\": false, "
        "\"status\": \"connected\", \"rigName\": \"IC-7300\"}}",
        hz, khz, hz_b, split ? "true" : "false", mode);
}

// The error variant has no freqBHz or split keys, and its freqKhz is the integer 0 rather than a
// double.
constexpr const char* ERROR_STATUS =
    "{\"freqHz\": 0, \"freqKhz\": 0, \"mode\": \"?\", \"simulation\": false, \"status\": \"error\", \"rigName\": "
    "\"IC-7300\"}";

// Only Linux reads the real thread name. Elsewhere the expected name is returned as is, so the
// worker-name check passes there without testing anything.
std::string thread_name() {
#if defined(__linux__)
    // 32 bytes is more than the 16-byte limit Linux puts on thread names, terminator included.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
#else
    return "COM-Worker";
#endif
}

// Runs one operation on `ioc` to its end and gives its result (or rethrows its failure).
template <typename T>
T run(net::io_context& ioc, net::awaitable<T> op) {
    std::optional<T> result;
    std::exception_ptr failure;
    // The handler stores either the exception or the value. result stays empty on failure, so the
    // dereference below is only reached after a success.
    net::co_spawn(ioc, std::move(op), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) result = std::move(value);
    });
    // A context whose run() ran out of work stays stopped until restarted. Tests call run() many
    // times on the same context.
    ioc.restart();
    ioc.run();  // returns once the worker has let go of every job
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

// A controller in real mode on a scripted rig at 14.074 MHz USB, its loop handed over.
struct RealRig {
    // Members are built in declaration order, so the capture exists before the controller logs its
    // connect line. ctl comes after the loop and the rig so it is destroyed before them.
    LogCapture log;
    std::shared_ptr<FakeOmniRig> fake = std::make_shared<FakeOmniRig>();
    // Seconds, starting at 1000.0. The clock lambda shares this pointer, so a test moves time by
    // assigning *rig.now, as the ten-second forced-mode test does.
    std::shared_ptr<double> now = std::make_shared<double>(1000.0);
    // Concurrency hint of one: only the test thread runs this loop.
    net::io_context ioc{1};
    std::unique_ptr<OmniRigController> ctl;
    // Set from inside the factory, on whatever thread the controller calls it.
    std::string worker_thread_name;

    // Pass false to leave the controller without a loop, as the RunCom failure test does.
    explicit RealRig(bool hand_over_loop = true) {
        // Default script: 14074000 Hz on VFO A and Mode 256, which status reads report as USB.
        fake->set_value("FreqA", 14074000);
        fake->set_value("Mode", 256);
        auto factory = FakeOmniRig::factory(fake);
        // The connect line is expected right after this returns, so construction waits for the
        // worker's start to finish.
        ctl = std::make_unique<OmniRigController>(
            "IC-7300",
            [this, factory] {
                // Recording inside the factory names the thread that creates the rig object, not
                // the test thread.
                worker_thread_name = thread_name();
                return factory();
            },
            [now = now] { return *now; });
        if (hand_over_loop) ctl->set_loop(ioc.get_executor());
    }
    template <typename T>
    T operator()(net::awaitable<T> op) {
        return run(ioc, std::move(op));
    }
    // Drops the connect's "factory" and "get_Status" calls and its log line, so expectations start
    // from the test's own operations.
    void forget() {
        log.clear();
        fake->clear_calls();
    }
    // One full status read. Tests compare its mode with the rig's raw Mode to see whether a forced
    // mode is being reported.
    std::string mode_now() { return (*this)(ctl->get_status()).find("mode")->as_string(); }
};

// Expects the connect line and the worker's name. The factory, get_Status and a later put_FreqB
// must all run on one thread that is not the test thread.
TEST(Worker, ConnectsOnItsOwnNamedThreadAndRunsEveryCallThere) {
    RealRig rig;
    EXPECT_FALSE(rig.ctl->sim_mode());
    EXPECT_THAT(rig.log.lines(), ElementsAre(CONNECTED_LINE));
    EXPECT_EQ(rig.worker_thread_name, "COM-Worker");
    EXPECT_EQ(rig(rig.ctl->set_freq_b(7010000)), true);
    const auto calls = rig.fake->calls();
    ASSERT_THAT(rig.fake->call_texts(), ElementsAre("factory", "get_Status", "put_FreqB(7010000)"));
    for (const auto& call : calls) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.thread, calls.front().thread);
    }
}

TEST(Worker, FailingStartGivesSimulationAtOnce) {
    // A throw from either the factory or the first get_Status must leave the controller simulating
    // within a second, with one error line.
    for (const char* failing : {"factory", "get_Status"}) {
        LogCapture log;
        auto fake = std::make_shared<FakeOmniRig>();
        if (std::string(failing) == "factory")
            fake->fail_factory("Class not registered");
        else
            fake->fail("get_Status", "Class not registered");
        const auto started = std::chrono::steady_clock::now();
        OmniRigController ctl("IC-7300", FakeOmniRig::factory(fake));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << failing;
        EXPECT_TRUE(ctl.sim_mode()) << failing;
        EXPECT_THAT(log.lines(), ElementsAre("[ERROR] OmniRig COM init failed: Class not registered")) << failing;
    }
}

TEST(Worker, SlowRigServerTimesOutAtFiveSecondsAndSimulationStays) {
    LogCapture log;
    auto fake = std::make_shared<FakeOmniRig>();
    // 5600 ms outlasts the 5-second limit. Construction must return between 5 and 5.5 s, in
    // simulation mode.
    fake->delay_factory(5600ms);
    const auto started = std::chrono::steady_clock::now();
    OmniRigController ctl("IC-7300", FakeOmniRig::factory(fake));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 5s);
    EXPECT_LT(waited, 5500ms);
    EXPECT_TRUE(ctl.sim_mode());
    EXPECT_THAT(log.lines(), ElementsAre("[ERROR] OmniRig COM timeout \u2014 simulation mode"));

    // The worker connects later on its own; the controller keeps simulating.
    for (int i = 0; i < 100 && !log.contains(CONNECTED_LINE); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_THAT(log.lines(), ElementsAre("[ERROR] OmniRig COM timeout \u2014 simulation mode", CONNECTED_LINE));
    net::io_context ioc{1};
    ctl.set_loop(ioc.get_executor());
    // Even after the late connect and with a loop set, operations stay simulated. The call record
    // therefore stays at the connect's two calls.
    EXPECT_TRUE(run(ioc, ctl.qsy(7000000, "")));
    EXPECT_EQ(run(ioc, ctl.get_status()).find("status")->as_string(), "simulation");
    EXPECT_THAT(fake->call_texts(), ElementsAre("factory", "get_Status"));
}

TEST(Status, ConnectedReadReportsTheRigAndLogsDiag) {
    RealRig rig;
    // Split 5 is reported as true and in the DIAG line as True. Mode 2|0x10000 decodes to CW,
    // while the DIAG line shows the raw hex value.
    rig.fake->set_value("FreqB", 14076000);
    rig.fake->set_value("Split", 5);
    rig.fake->set_value("Mode", 2 | 0x10000);
    rig.forget();
    EXPECT_EQ(wire(rig(rig.ctl->get_status())), connected(14074000, "14074.0", 14076000, true, "CW"));
    // Status reads the four properties in this order.
    EXPECT_THAT(rig.fake->call_texts(), ElementsAre("get_FreqA", "get_FreqB", "get_Split", "get_Mode"));
    EXPECT_THAT(rig.log.lines(), ElementsAre("[INFO] [DIAG] FreqA=14074000  Mode_raw=0x00010002  Split=True"));
}

TEST(Status, FailedVfoBAndSplitReadsCountAsZeroAndOff) {
    RealRig rig;
    rig.fake->set_value("FreqA", 7074500);
    rig.fake->set_value("FreqB", 7080000);
    // The stored Split of 1 is unread because get_Split fails. The failure counts as off, and
    // FreqB as 0, instead of giving the error variant.
    rig.fake->set_value("Split", 1);
    rig.fake->set_value("Mode", 0);
    rig.fake->fail("get_FreqB", "no VFO B");
    rig.fake->fail("get_Split", "no split");
    rig.forget();
    // Mode 0 at 7074500 Hz falls back to SSB by frequency, which is LSB inside 7.0–7.3 MHz.
    EXPECT_EQ(wire(rig(rig.ctl->get_status())), connected(7074500, "7074.5", 0, false, "LSB"));
    EXPECT_THAT(rig.log.lines(), ElementsAre("[INFO] [DIAG] FreqA=7074500  Mode_raw=0x00000000  Split=False"));
}

// Only a failing FreqA or Mode read turns the status into the error variant, with a warning
// carrying the rig's message.
TEST(Status, FailedFrequencyOrModeReadGivesTheErrorVariant) {
    for (const char* member : {"get_FreqA", "get_Mode"}) {
        RealRig rig;
        rig.fake->fail(member, "rig not responding");
        rig.forget();
        const RigStatus status = rig(rig.ctl->get_status());
        EXPECT_EQ(wire(status), ERROR_STATUS) << member;
        // In the error variant freqKhz is an integer, unlike the double of a connected status.
        EXPECT_TRUE(status.find("freqKhz")->is_integer());
        EXPECT_THAT(rig.log.lines(), ElementsAre("[WARNING] get_status error: rig not responding")) << member;
    }
}

// Fields: failures are member and message pairs scripted before the tune; calls and lines are the
// expected rig calls and log; result is qsy's return value.
struct TuneCase {
    std::string name;
    std::int64_t hz;
    std::string mode;
    std::vector<std::pair<std::string, std::string>> failures;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
    bool result;
    std::string mode_after;  // reported by a status read right after, the rig's Mode reading AM
};

// Paths: a CAT text is sent first, and put_Mode with the rig mode value is used when there is no
// CAT text or it fails. A zero frequency skips put_FreqA. A refused VFO A write ends the job
// before any mode step and returns false.
TEST(Qsy, TuneJobPathsLogsAndForcedMode) {
    const std::vector<TuneCase> cases = {
        {"SSB in an LSB band by CAT", 7000000, "", {},
         {"put_FreqA(7000000)", send("MD01;")},
         {"[INFO] QSY \u2192 7000.000 kHz  mode=LSB  cat=MD01;", "[INFO]   CAT OK: MD01;"}, true, "LSB"},
        {"no CAT text: Mode only", 14074000, "rtty-r", {},
         {"put_FreqA(14074000)", "put_Mode(1024)"},
         {"[INFO] QSY \u2192 14074.000 kHz  mode=RTTY-R  cat=None", "[INFO]   rig.Mode=0x00000400 fallback OK"}, true,
         "RTTY-R"},
        {"no mode value: frequency only", 14074000, "PKT", {},
         {"put_FreqA(14074000)"},
         {"[INFO] QSY \u2192 14074.000 kHz  mode=PKT  cat=None"}, true, "PKT"},
        {"zero frequency leaves VFO A", 0, "CW", {},
         {send("MD03;")},
         {"[INFO] QSY \u2192 0.000 kHz  mode=CW  cat=MD03;", "[INFO]   CAT OK: MD03;"}, true, "CW"},
        {"CAT refused, Mode accepted", 21074000, "ft8", {{"SendCustomCommand", "CAT busy"}},
         {"put_FreqA(21074000)", send("MD02;"), "put_Mode(256)"},
         {"[INFO] QSY \u2192 21074.000 kHz  mode=FT8  cat=MD02;", "[WARNING]   SendCustomCommand(MD02;) failed: CAT busy",
          "[INFO]   rig.Mode=0x00000100 fallback OK"}, true, "FT8"},
        // Nothing set the mode: the rig's own reading is reported, not the requested mode.
        {"CAT and Mode refused", 14074000, "cw",
         {{"SendCustomCommand", "CAT busy"}, {"put_Mode", "mode refused"}},
         {"put_FreqA(14074000)", send("MD03;"), "put_Mode(2)"},
         {"[INFO] QSY \u2192 14074.000 kHz  mode=CW  cat=MD03;", "[WARNING]   SendCustomCommand(MD03;) failed: CAT busy",
          "[WARNING]   rig.Mode fallback failed: mode refused"}, true, "AM"},
        {"VFO A refused", 7074000, "USB", {{"put_FreqA", "VFO locked"}},
         {"put_FreqA(7074000)"},
         {"[INFO] QSY \u2192 7074.000 kHz  mode=USB  cat=MD02;", "[ERROR] QSY error: VFO locked"}, false, "AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RealRig rig;
        // Scripted after construction, so the connect itself is unaffected.
        for (const auto& [member, message] : c.failures) rig.fake->fail(member, message);
        rig.forget();
        EXPECT_EQ(rig(rig.ctl->qsy(c.hz, c.mode)), c.result);
        EXPECT_THAT(rig.fake->call_texts(), ElementsAreArray(c.calls));
        EXPECT_THAT(rig.log.lines(), ElementsAreArray(c.lines));
        // Mode 8 reads as AM. Any other mode in the next status proves a forced mode from a
        // successful mode write is shadowing the rig's reading.
        rig.fake->set_value("Mode", 8);
        EXPECT_EQ(rig.mode_now(), c.mode_after);
    }
}

TEST(Qsy, ForcedModeHoldsForTenSecondsAndSurvivesAFailedTune) {
    RealRig rig;
    // Tuned at now 1000.0, so the forced LSB holds for reads before 1010.0.
    EXPECT_TRUE(rig(rig.ctl->qsy(7000000, "")));
    rig.fake->set_value("Mode", 8);
    *rig.now = 1009.9;
    EXPECT_EQ(rig.mode_now(), "LSB");

    // A tune refused at VFO A neither clears nor replaces the forced mode.
    rig.fake->fail("put_FreqA", "VFO locked");
    EXPECT_FALSE(rig(rig.ctl->qsy(14074000, "CW")));
    EXPECT_EQ(rig.mode_now(), "LSB");

    *rig.now = 1010.0;
    EXPECT_EQ(rig.mode_now(), "AM");
}

// Set with an empty mode at 14074000 Hz, so USB is resolved and MD02; is sent at both mode steps.
TEST(Split, JobStepsRunInOrderWithPausesOnTheWorker) {
    RealRig rig;
    rig.forget();
    EXPECT_TRUE(rig(rig.ctl->set_split(14074000, 14076000, "")));
    const auto calls = rig.fake->calls();
    std::vector<std::string> texts;
    for (const auto& call : calls) texts.push_back(call.text);
    ASSERT_THAT(texts, ElementsAre("put_FreqA(14074000)", send("MD02;"), send("VS1;"), "put_FreqB(14076000)",
                                   send("MD02;"), send("VS0;"), send("ST1;")));
    // calls[] indices follow the expected texts above. Timestamps are taken on entry, so each gap
    // shows a pause of at least 50 ms before that step.
    EXPECT_GE(calls[3].at - calls[2].at, 50ms);
    EXPECT_GE(calls[5].at - calls[4].at, 50ms);
    EXPECT_GE(calls[6].at - calls[5].at, 50ms);
    EXPECT_THAT(rig.log.lines(), ElementsAre("[INFO] SPLIT A=14074.000 B=14076.000 kHz mode=USB cat=MD02;"));
    rig.fake->set_value("Mode", 8);
    // A successful split mode write forces the reported mode too.
    EXPECT_EQ(rig.mode_now(), "USB");
}

// Without a CAT text, put_Mode is used at both mode steps. An unknown text such as "unk" gives no
// mode step in a split.
TEST(Split, ModeStepHasNoFallbackAndUnknownTextsSetNoMode) {
    struct Case {
        std::string mode;
        std::vector<std::string> calls;
        std::string line;
    };
    for (const auto& c : {
             Case{"rtty-r",
                  {"put_FreqA(7040000)", "put_Mode(1024)", send("VS1;"), "put_FreqB(7041000)", "put_Mode(1024)",
                   send("VS0;"), send("ST1;")},
                  "[INFO] SPLIT A=7040.000 B=7041.000 kHz mode=RTTY-R cat=None"},
             Case{"unk",
                  {"put_FreqA(7040000)", send("VS1;"), "put_FreqB(7041000)", send("VS0;"), send("ST1;")},
                  "[INFO] SPLIT A=7040.000 B=7041.000 kHz mode=UNK cat=None"},
         }) {
        RealRig rig;
        rig.forget();
        EXPECT_TRUE(rig(rig.ctl->set_split(7040000, 7041000, c.mode)));
        EXPECT_THAT(rig.fake->call_texts(), ElementsAreArray(c.calls)) << c.mode;
        EXPECT_THAT(rig.log.lines(), ElementsAre(c.line));
    }
    RealRig rig;
    // Keyed on this one CAT text, so only the mode step fails. A split has no put_Mode fallback
    // for it.
    rig.fake->fail("SendCustomCommand(MD03;)", "CAT busy");
    rig.forget();
    EXPECT_TRUE(rig(rig.ctl->set_split(14074000, 14075000, "CW")));
    EXPECT_FALSE(rig.fake->was_called("put_Mode(2)"));
}

TEST(Split, IgnoredFailuresStillSucceedButNoForcedModeWithoutAModeWrite) {
    RealRig rig;
    // Every CAT text fails here, so ST1 falls back to put_Split(1). The failed FreqB write is
    // ignored and the split still returns true.
    rig.fake->fail("SendCustomCommand", "CAT busy");
    rig.fake->fail("put_FreqB", "VFO B locked");
    rig.forget();
    EXPECT_TRUE(rig(rig.ctl->set_split(14074000, 14076000, "lsb")));
    EXPECT_THAT(rig.fake->call_texts(),
                ElementsAre("put_FreqA(14074000)", send("MD01;"), send("VS1;"), "put_FreqB(14076000)", send("MD01;"),
                            send("VS0;"), send("ST1;"), "put_Split(1)"));
    EXPECT_THAT(rig.log.lines(), ElementsAre("[INFO] SPLIT A=14074.000 B=14076.000 kHz mode=LSB cat=MD01;"));
    rig.fake->set_value("Mode", 8);
    // No mode write succeeded, so no mode is forced and the raw AM reading is reported.
    EXPECT_EQ(rig.mode_now(), "AM");
}

// A split fails only when VFO A can't be written, which stops the job at once, or when both ST1
// and put_Split are refused.
TEST(Split, FailsWhenVfoAOrSplitCannotBeSet) {
    {
        RealRig rig;
        rig.fake->fail("put_FreqA", "VFO locked");
        rig.forget();
        EXPECT_FALSE(rig(rig.ctl->set_split(14074000, 14076000)));
        EXPECT_THAT(rig.fake->call_texts(), ElementsAre("put_FreqA(14074000)"));
        EXPECT_THAT(rig.log.lines(), ElementsAre("[ERROR] set_split error: VFO locked"));
    }
    {
        RealRig rig;
        rig.fake->fail("SendCustomCommand(ST1;)", "CAT busy");
        rig.fake->fail("put_Split", "split refused");
        rig.forget();
        EXPECT_FALSE(rig(rig.ctl->set_split(14074000, 14076000)));
        EXPECT_EQ(rig.fake->call_texts().back(), "put_Split(1)");
        EXPECT_THAT(rig.log.lines(), ElementsAre("[ERROR] set_split error: split refused"));
    }
}

TEST(CancelSplit, SendsSt0ThenFallsBackToTheSplitProperty) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> failures;
        std::vector<std::string> calls;
        bool result;
        std::string line;
    };
    // ST0 alone is enough. A CAT failure falls back to put_Split(0), and only both failing returns
    // false with an error line.
    for (const auto& c : {
             Case{{}, {send("ST0;")}, true, "[INFO] SPLIT cancelled"},
             Case{{{"SendCustomCommand", "CAT busy"}}, {send("ST0;"), "put_Split(0)"}, true, "[INFO] SPLIT cancelled"},
             Case{{{"SendCustomCommand", "CAT busy"}, {"put_Split", "split refused"}},
                  {send("ST0;"), "put_Split(0)"},
                  false,
                  "[ERROR] cancel_split error: split refused"},
         }) {
        RealRig rig;
        for (const auto& [member, message] : c.failures) rig.fake->fail(member, message);
        rig.forget();
        EXPECT_EQ(rig(rig.ctl->cancel_split()), c.result);
        EXPECT_THAT(rig.fake->call_texts(), ElementsAreArray(c.calls));
        EXPECT_THAT(rig.log.lines(), ElementsAre(c.line));
    }
}

TEST(SetFreqB, ReportsWhetherVfoBWasWritten) {
    RealRig rig;
    rig.forget();
    EXPECT_TRUE(rig(rig.ctl->set_freq_b(7010000)));
    // A successful VFO B write logs nothing.
    EXPECT_THAT(rig.log.lines(), IsEmpty());
    rig.fake->fail("put_FreqB", "VFO B locked");
    EXPECT_FALSE(rig(rig.ctl->set_freq_b(7020000)));
    EXPECT_THAT(rig.fake->call_texts(), ElementsAre("put_FreqB(7010000)", "put_FreqB(7020000)"));
    EXPECT_THAT(rig.log.lines(), ElementsAre("[WARNING] FreqB error: VFO B locked"));
}

// With no loop set, each operation fails at once: get_status returns the error variant and the
// others return false. qsy still logs its intent line before its error.
TEST(RunCom, WithoutTheLoopEveryOperationFailsAndNothingIsQueued) {
    RealRig rig(false);
    rig.forget();
    EXPECT_EQ(wire(rig(rig.ctl->get_status())), ERROR_STATUS);
    EXPECT_FALSE(rig(rig.ctl->qsy(7000000, "")));
    EXPECT_FALSE(rig(rig.ctl->set_split(7000000, 7001000)));
    EXPECT_FALSE(rig(rig.ctl->cancel_split()));
    EXPECT_FALSE(rig(rig.ctl->set_freq_b(7001000)));
    // Nothing reached the worker's queue.
    EXPECT_EQ(rig.ctl->queued_jobs(), 0u);
    EXPECT_THAT(rig.log.lines(), ElementsAre("[WARNING] get_status error: Event loop not set",
                                             "[INFO] QSY \u2192 7000.000 kHz  mode=LSB  cat=MD01;",
                                             "[ERROR] QSY error: Event loop not set",
                                             "[ERROR] set_split error: Event loop not set",
                                             "[ERROR] cancel_split error: Event loop not set",
                                             "[WARNING] FreqB error: Event loop not set"));
    std::this_thread::sleep_for(120ms);  // two worker passes
    EXPECT_THAT(rig.fake->call_texts(), IsEmpty());
}

// Runs the loop until `done` holds (or two seconds pass).
template <typename Done>
void run_until(net::io_context& ioc, Done done) {
    ioc.restart();
    // run_for returns when a 10 ms slice ends or when work runs out. Checking done between slices
    // lets a test act while a job is still on the worker.
    for (int i = 0; i < 200 && !done(); ++i) ioc.run_for(10ms);
}

TEST(RunCom, JobsQueuedTogetherRunInOnePassInOrderAndAFailureStopsOnlyItsOwn) {
    RealRig rig;
    // The 300 ms delay keeps the first job on the worker while the next two are queued.
    rig.fake->delay("put_FreqB", 300ms);
    rig.forget();
    std::vector<std::string> finished;
    std::optional<bool> tuned;
    std::optional<RigStatus> status;
    // The first job holds the worker while the next two are queued behind it.
    net::co_spawn(rig.ioc, rig.ctl->set_freq_b(7010000), [&](std::exception_ptr, bool) { finished.push_back("B"); });
    run_until(rig.ioc, [&] { return rig.fake->was_called("put_FreqB(7010000)"); });
    // Scripted only after put_FreqB was seen, so the failure hits the qsy and not the job before
    // it.
    rig.fake->fail("put_FreqA", "VFO locked");
    net::co_spawn(rig.ioc, rig.ctl->qsy(7074000, "USB"), [&](std::exception_ptr, bool ok) {
        tuned = ok;
        finished.push_back("qsy");
    });
    net::co_spawn(rig.ioc, rig.ctl->get_status(), [&](std::exception_ptr, RigStatus s) {
        status = std::move(s);
        finished.push_back("status");
    });
    // poll runs the spawned coroutines only as far as queueing their jobs, without waiting on the
    // busy worker.
    rig.ioc.poll();
    EXPECT_EQ(rig.ctl->queued_jobs(), 2u);  // both taken by the worker's next pass
    rig.ioc.restart();
    rig.ioc.run();
    EXPECT_THAT(finished, ElementsAre("B", "qsy", "status"));
    // The qsy fails at VFO A, yet the status job queued after it still runs.
    EXPECT_EQ(tuned, false);
    ASSERT_TRUE(status);
    // FreqB shows the first job's write. FreqA keeps 14074000 because the refused write stored
    // nothing.
    EXPECT_EQ(wire(*status), connected(14074000, "14074.0", 7010000, false, "USB"));
    EXPECT_THAT(rig.fake->call_texts(), ElementsAre("put_FreqB(7010000)", "put_FreqA(7074000)", "get_FreqA",
                                                    "get_FreqB", "get_Split", "get_Mode"));
}

TEST(RunCom, CancelledWaiterIsCompletedOnceAndTheJobsOutcomeIsDropped) {
    RealRig rig;
    // The delay keeps the job inside get_FreqA when the cancellation is emitted.
    rig.fake->delay("get_FreqA", 300ms);
    rig.forget();
    net::cancellation_signal cancel;
    int completions = 0;
    std::exception_ptr failure;
    net::co_spawn(rig.ioc, rig.ctl->get_status(),
                  net::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, RigStatus) {
                      ++completions;
                      failure = e;
                  }));
    run_until(rig.ioc, [&] { return rig.fake->was_called("get_FreqA"); });
    // A terminal cancellation must complete the waiter right away, while the worker is still
    // inside the read.
    cancel.emit(net::cancellation_type::terminal);
    run_until(rig.ioc, [&] { return completions > 0; });
    EXPECT_EQ(completions, 1);
    EXPECT_THAT(rig.log.lines(), IsEmpty());  // the job is still reading the rig
    rig.ioc.restart();
    // Drains the loop after the job ends. The count stays at one, so the job's later result is not
    // delivered a second time.
    rig.ioc.run();  // until the worker is done with the job
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(failure);
    // Only system_error is caught. Any other exception would leave the test and fail it.
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), net::error::operation_aborted);
    }
    // The job ran to its end; nothing about it reached the cancelled operation.
    EXPECT_THAT(rig.log.lines(), ElementsAre("[INFO] [DIAG] FreqA=14074000  Mode_raw=0x00000100  Split=False"));
}

// Without COM the controller never tries; with COM but no rig server registered (as in the test
// runs) the platform's own connection fails, before the 5-second limit and without its line. The
// first COM call of a process may take a while on a loaded machine.
TEST(Simulation, WithoutAutomationOrRigServerTheControllerSimulatesAtOnce) {
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    OmniRigController ctl("IC-7300");
    // 4 s is allowed where COM exists and 100 ms where it does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, HAS_WIN32 ? 4000ms : 100ms);
    EXPECT_TRUE(ctl.sim_mode());
    // The configured rig name is kept in simulation.
    EXPECT_EQ(ctl.rig_name(), "IC-7300");
    if (HAS_WIN32) {
        EXPECT_THAT(log.lines(), ElementsAre(StartsWith("[ERROR] OmniRig COM init failed: ")));
    } else {
        EXPECT_THAT(log.lines(), ElementsAre("[INFO] COM automation not available \u2014 simulation mode"));
    }
}

// Same as connected() but with simulation true, status "simulation" and rig name FT-991A.
std::string simulated(std::int64_t hz, const char* khz, std::int64_t hz_b, bool split, const std::string& mode) {
    return fmt::format(
        "{{\"freqHz\": {}, \"freqKhz\": {}, \"freqBHz\": {}, \"split\": {}, \"mode\": \"{}\", \"simulation\": true, "
        "\"status\": \"simulation\", \"rigName\": \"FT-991A\"}}",
        hz, khz, hz_b, split ? "true" : "false", mode);
}

TEST(Simulation, OperationsActOnTheSimulatedTransceiver) {
    LogCapture log;
    // The controller is built with an empty OmniRigFactory, and the expected statuses below are
    // all simulated ones.
    OmniRigController ctl("FT-991A", OmniRigFactory{});
    net::io_context ioc{1};  // no loop handed over: simulation makes no jobs
    log.clear();
    const RigStatus fresh = run(ioc, ctl.get_status());
    EXPECT_EQ(wire(fresh), simulated(14074000, "14074.0", 0, false, "USB"));
    // A fresh simulated rig is at 14074000 Hz in USB, with freqKhz rendered as a double.
    EXPECT_TRUE(fresh.find("freqKhz")->is_double());

    // A zero frequency keeps the current one and changes only the mode.
    EXPECT_TRUE(run(ioc, ctl.qsy(0, "CW")));
    EXPECT_EQ(wire(run(ioc, ctl.get_status())), simulated(14074000, "14074.0", 0, false, "CW"));
    // The mode text is trimmed and upper-cased before use.
    EXPECT_TRUE(run(ioc, ctl.qsy(7074500, " ft8 ")));
    EXPECT_EQ(wire(run(ioc, ctl.get_status())), simulated(7074500, "7074.5", 0, false, "FT8"));
    // In simulation a split sets both VFOs and the split flag but leaves the mode at FT8.
    EXPECT_TRUE(run(ioc, ctl.set_split(3573000, 3575000, "LSB")));
    EXPECT_EQ(wire(run(ioc, ctl.get_status())), simulated(3573000, "3573.0", 3575000, true, "FT8"));
    EXPECT_TRUE(run(ioc, ctl.set_freq_b(3576000)));
    EXPECT_EQ(wire(run(ioc, ctl.get_status())), simulated(3573000, "3573.0", 3576000, true, "FT8"));
    EXPECT_TRUE(run(ioc, ctl.cancel_split()));
    EXPECT_EQ(wire(run(ioc, ctl.get_status())), simulated(3573000, "3573.0", 3576000, false, "FT8"));
    // The frequency is untouched and the empty mode resolves by the requested -5 Hz, not by
    // 3573000 Hz, so it becomes USB rather than LSB.
    EXPECT_TRUE(run(ioc, ctl.qsy(-5, "")));
    EXPECT_EQ(wire(run(ioc, ctl.get_status())), simulated(3573000, "3573.0", 3576000, false, "USB"));

    // Only qsy logs in simulation. Split, VFO B and cancel add no lines.
    EXPECT_THAT(log.lines(), ElementsAre("[INFO] QSY \u2192 0.000 kHz  mode=CW  cat=MD03;",
                                         "[INFO] QSY \u2192 7074.500 kHz  mode=FT8  cat=MD02;",
                                         "[INFO] QSY \u2192 -0.005 kHz  mode=USB  cat=MD02;"));
}

}  // namespace
}  // namespace kovrel::rig
