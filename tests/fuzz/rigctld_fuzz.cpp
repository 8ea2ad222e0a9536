// The rigctld reply reader: nothing may crash; a reply is read the same whatever the chunks the
// bytes arrive in; it stops at the end of its "RPRT" line; and what it keeps stays within its bounds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kovrel/rig/rigctld_protocol.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using kovrel::fuzz::check;
using kovrel::rig::ReplyParser;
using kovrel::rig::RigctldError;
using kovrel::rig::RigctldReply;

struct Outcome {
    bool failed = false;
    bool done = false;
    std::size_t taken = 0;
    RigctldReply reply;
};

// Feeds `bytes` in chunks of `chunk` bytes (the whole at once for 0).
Outcome read(std::string_view bytes, std::size_t chunk) {
    Outcome out;
    ReplyParser parser;
    try {
        while (out.taken < bytes.size() && !parser.done()) {
            const std::size_t size = chunk == 0 ? bytes.size() : chunk;
            const std::string_view part = bytes.substr(out.taken, size);
            const std::size_t took = parser.feed(part);
            check(took <= part.size(), "takes no more than it is given");
            check(parser.done() || took == part.size(), "takes everything until the reply ends");
            out.taken += took;
        }
    } catch (const RigctldError&) {
        out.failed = true;
        return out;
    }
    out.done = parser.done();
    if (out.done) out.reply = parser.take();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Outcome whole = read(bytes, 0);
    // The first byte picks a second chunking, so both small and odd chunk sizes are tried.
    const Outcome chunked = read(bytes, size == 0 ? 1 : 1 + data[0] % 7);
    check(whole.failed == chunked.failed && whole.done == chunked.done, "chunking does not change the outcome");
    if (!whole.done) return 0;
    check(whole.taken == chunked.taken, "the reply ends at the same byte");
    check(bytes[whole.taken - 1] == '\n', "a reply ends with its line end");
    check(whole.reply.lines == chunked.reply.lines && whole.reply.code == chunked.reply.code,
          "chunking does not change the reply");
    check(whole.taken <= ReplyParser::MAX_REPLY, "a reply stays within its size");
    for (const auto& line : whole.reply.lines) {
        check(line.size() <= ReplyParser::MAX_LINE, "a line stays within its size");
        check(!line.starts_with("RPRT "), "the RPRT line ends the reply");
        for (const char c : line)
            check(static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\r', "no control byte in a line");
        (void)whole.reply.value(line.substr(0, line.find(':')));
    }
    return 0;
}
