/*
 * Checks, without any network, how rigctld replies are parsed, how Hamlib error codes are worded,
 * how the program's modes map to Hamlib's names and back, and how addresses are read. Replies go
 * in either as a whole string through parse_reply or piece by piece through ReplyParser, and both
 * must give the same lines. Every text that is refused must throw a RigctldError whose message
 * names the cause.
 */
#include "kovrel/rig/rigctld_protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kovrel/rig/modes.hpp"
#include "kovrel/rig/rigctld_client.hpp"

namespace kovrel::rig {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(RigctldReply, ReadsEchoValuesAndCode) {
    const auto reply = parse_reply("get_mode:\nMode: PKTUSB\nPassband: 0\nRPRT 0\n");
    EXPECT_THAT(reply.lines, ElementsAre("get_mode:", "Mode: PKTUSB", "Passband: 0"));
    EXPECT_EQ(reply.code, 0);
    EXPECT_EQ(reply.value("Mode"), "PKTUSB");
    EXPECT_EQ(reply.value("Passband"), "0");
    EXPECT_EQ(reply.value("Pass"), std::nullopt);  // whole keys only
    // Capabilities put a tab after the colon; Windows builds may end lines with CR LF.
    const auto caps = parse_reply("dump_caps:\r\nModel name:\tDummy\r\nRPRT 0\r\n");
    EXPECT_EQ(caps.value("Model name"), "Dummy");
    // A non-zero RPRT code is kept as the reply's code. Only malformed text throws.
    EXPECT_EQ(parse_reply("set_mode: BOGUS 0\nRPRT -9\n").code, -9);
}

TEST(RigctldReply, TheSameRepliesInAnyChunkingAndStopsAtRprt) {
    const std::string text = "get_split_vfo:\nSplit: 1\nTX VFO: VFOB\nRPRT 0\nget_freq:\n";
    ReplyParser whole;
    // feed returns the number of bytes it took. It stops right after the RPRT line, so the count
    // equals the offset of "get_freq", and the caller keeps the remaining bytes for the next
    // reply.
    EXPECT_EQ(whole.feed(text), text.find("get_freq"));  // leaves the next reply's bytes untaken
    ASSERT_TRUE(whole.done());
    ReplyParser bytewise;
    // Fed one byte at a time, each call takes its byte. The loop ends as soon as done() turns
    // true, on the newline of the RPRT line.
    for (std::size_t i = 0; !bytewise.done(); ++i) EXPECT_EQ(bytewise.feed(text.substr(i, 1)), 1u);
    const auto a = whole.take(), b = bytewise.take();
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.value("TX VFO"), "VFOB");
}

TEST(RigctldReply, MalformedRepliesAreClearErrors) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"get_freq:\nFrequency: 1\n", "no RPRT line"},
        {"RPRT zero\n", "bad RPRT line"},
        {"RPRT \n", "bad RPRT line"},
        {"RPRT 0 extra\n", "bad RPRT line"},
        {"RPRT 99999999999\n", "bad RPRT line"},
        {"get_freq:\nFreq\x01: 1\nRPRT 0\n", "control byte"},
        {std::string("a\0b\nRPRT 0\n", 10), "control byte"},
        {std::string(ReplyParser::MAX_LINE + 1, 'x') + "\nRPRT 0\n", "line longer than 4096 bytes"},
        {"RPRT 0\ntrailing", "data after RPRT line"},
    };
    // Each malformed text must throw, and its message must contain the given cause. A code that
    // does not fit in an int, such as 99999999999, counts as a bad RPRT line just like non-digits
    // do. Only the first 40 bytes are printed, so long cases stay readable.
    for (const auto& c : cases) {
        try {
            parse_reply(c.text);
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
        } catch (const RigctldError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error)) << c.text.substr(0, 40);
        }
    }
    // Many short lines add up past the reply limit.
    std::string many;
    while (many.size() <= ReplyParser::MAX_REPLY) many += std::string(99, 'y') + "\n";
    // Each 100-byte line stays well under MAX_LINE, but the loop stops only once the total passes
    // MAX_REPLY. The limit therefore applies to the whole reply, and its message gives 65536.
    try {
        parse_reply(many + "RPRT 0\n");
        ADD_FAILURE() << "accepted a reply over the limit";
    } catch (const RigctldError& e) {
        EXPECT_THAT(e.what(), HasSubstr("longer than 65536 bytes"));
    }
}

// rprt_text adds Hamlib's meaning in brackets after the code. A code with no known meaning, such
// as -21, reads "unknown error", and so does the lowest int value.
TEST(RigctldReply, ErrorCodesCarryHamlibsMeaning) {
    EXPECT_EQ(rprt_text(-1), "RPRT -1 (Invalid parameter)");
    EXPECT_EQ(rprt_text(-9), "RPRT -9 (Command rejected by the rig)");
    EXPECT_EQ(rprt_text(-20), "RPRT -20 (Rig is not powered on)");
    EXPECT_EQ(rprt_text(-21), "RPRT -21 (unknown error)");
    EXPECT_EQ(rprt_meaning(-2147483647 - 1), "unknown error");
}

// Each case resolves a mode name at 14074000 Hz to a rig mode, turns that into Hamlib's name, and
// then turns the name back into the text shown in status. For example, CW-R and CW-L both become
// CWR and come back as CW-R. PKT resolves to no rig mode at all, so nothing is mapped back for it.
TEST(HamlibModes, EveryRigModeValueOfTheTablesMapsBothWays) {
    const struct {
        const char* mode;
        std::optional<std::string_view> hamlib;
        const char* reported;  // the status text for Hamlib's name
    } cases[] = {
        {"USB", "USB", "USB"},         {"LSB", "LSB", "LSB"},       {"CW", "CW", "CW"},
        {"CW-U", "CW", "CW"},          {"CW-R", "CWR", "CW-R"},     {"CW-L", "CWR", "CW-R"},
        {"AM", "AM", "AM"},            {"FM", "FM", "FM"},          {"RTTY", "RTTY", "RTTY"},
        {"RTTY-R", "RTTYR", "RTTY-R"}, {"DIG-U", "PKTUSB", "DIG-U"}, {"DATA-U", "PKTUSB", "DIG-U"},
        {"DIG-L", "PKTLSB", "DIG-L"},  {"DATA-L", "PKTLSB", "DIG-L"}, {"FT8", "USB", "USB"},
        {"DIGI", "USB", "USB"},        {"PKT", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto resolved = resolve_qsy_mode(c.mode, 14074000);
        const auto hamlib = resolved.rig_mode ? hamlib_mode(*resolved.rig_mode) : std::nullopt;
        EXPECT_EQ(hamlib, c.hamlib) << c.mode;
        if (hamlib) {
            EXPECT_EQ(mode_from_hamlib(*hamlib), c.reported) << c.mode;
        }
    }
    EXPECT_EQ(hamlib_mode(32), std::nullopt);  // DIGI as decoded has no Hamlib name of its own
    EXPECT_EQ(mode_from_hamlib("WFM"), "WFM");
    EXPECT_EQ(mode_from_hamlib("PKTFM"), "PKTFM");
    // A name from Hamlib that is empty, holds an escape sequence or is 33 characters long comes
    // back as "?". Unknown but plain names such as WFM pass through unchanged.
    EXPECT_EQ(mode_from_hamlib(""), "?");
    EXPECT_EQ(mode_from_hamlib("usb\x1b[2J"), "?");
    EXPECT_EQ(mode_from_hamlib(std::string(33, 'A')), "?");
}

// parse keeps the host and port, and text() must rebuild the input exactly, including the brackets
// around an IPv6 host. The bad inputs lack a host or a port, use port 0 or 65536, put a letter,
// space or sign in the port, leave an IPv6 host unbracketed, or put a space in the host.
TEST(RigctldAddress, ParsesHostAndPort) {
    const struct {
        const char* text;
        const char* host;
        std::uint16_t port;
    } good[] = {
        {"127.0.0.1:4532", "127.0.0.1", 4532},
        {"shack-pi.local:4533", "shack-pi.local", 4533},
        {"[::1]:4532", "::1", 4532},
        {"h:65535", "h", 65535},
    };
    for (const auto& g : good) {
        const auto address = RigctldAddress::parse(g.text);
        EXPECT_EQ(address.host, g.host);
        EXPECT_EQ(address.port, g.port);
        EXPECT_EQ(address.text(), g.text);
    }
    for (const char* bad : {"", "4532", "host:", ":4532", "host:0", "host:65536", "host:45x", "host: 4532",
                            "::1:4532", "a b:4532", "host:+4532"})
        EXPECT_THROW(RigctldAddress::parse(bad), RigctldError) << bad;
}

}  // namespace
}  // namespace kovrel::rig
