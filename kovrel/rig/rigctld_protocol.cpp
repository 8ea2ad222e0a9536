/*
 * Parses rigctld's extended replies and maps rig mode numbers to Hamlib mode names and back.
 * ReplyParser takes bytes as they arrive and splits them into lines. It limits total size, line
 * length and control bytes, and stops at the RPRT line, keeping its code. The other lines become
 * the reply's lines, which value() searches by key. hamlib_mode and mode_from_hamlib look up one
 * table in opposite directions.
 */
#include "kovrel/rig/rigctld_protocol.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace kovrel::rig {
namespace {

// Hamlib's error texts, indexed by the code's magnitude (RIG_OK .. RIG_EPOWER).
constexpr std::array<std::string_view, 21> RPRT_MEANINGS{
    "Command completed successfully",
    "Invalid parameter",
    "Invalid configuration",
    "Memory shortage",
    "Feature not implemented",
    "Communication timed out",
    "IO error",
    "Internal Hamlib error",
    "Protocol error",
    "Command rejected by the rig",
    "Command performed, but arg truncated, result not guaranteed",
    "Feature not available",
    "Target VFO unaccessible",
    "Communication bus error",
    "Communication bus collision",
    "NULL RIG handle or invalid pointer parameter",
    "Invalid VFO",
    "Argument out of domain of func",
    "Function deprecated",
    "Security error password not provided or crypto failure",
    "Rig is not powered on",
};

// rig_mode is the numeric mode, hamlib is the name rigctld uses, and mode is what mode_from_hamlib
// gives back.
struct HamlibMode {
    std::int64_t rig_mode;
    std::string_view hamlib;
    std::string_view mode;  // the decoding table's text for the value
};

// The data modes (DIG-U/DATA-U, DIG-L/DATA-L) are Hamlib's packet sidebands.
constexpr std::array<HamlibMode, 10> HAMLIB_MODES{{
    {256, "USB", "USB"},
    {128, "LSB", "LSB"},
    {2, "CW", "CW"},
    {512, "CWR", "CW-R"},
    {8, "AM", "AM"},
    {16, "FM", "FM"},
    {4, "RTTY", "RTTY"},
    {1024, "RTTYR", "RTTY-R"},
    {4096, "PKTUSB", "DIG-U"},
    {2048, "PKTLSB", "DIG-L"},
}};

// Unknown names longer than this become "?" in mode_from_hamlib.
constexpr std::size_t MAX_MODE_NAME = 32;

std::string_view trim_left(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // An all-blank text gives an empty view.
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// "RPRT n": n an optionally negative decimal integer, nothing after it.
int rprt_code(std::string_view line) {
    // Only lines starting with "RPRT " reach here, so the digits begin after the space. Example:
    // "RPRT -11" gives -11, while "RPRT ", "RPRT +1" and "RPRT 1 x" throw.
    const std::string_view digits = line.substr(5);
    int code = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
        throw RigctldError("malformed reply: bad RPRT line");
    return code;
}

}  // namespace

std::string_view rprt_meaning(int code) {
    // 64 bits: the magnitude of the lowest int does not fit an int (nor a long on Windows).
    const std::int64_t magnitude = code < 0 ? -static_cast<std::int64_t>(code) : code;
    // Example: 9 and -9 both give "Command rejected by the rig"; -30 gives "unknown error".
    if (magnitude < static_cast<std::int64_t>(RPRT_MEANINGS.size())) return RPRT_MEANINGS[static_cast<std::size_t>(magnitude)];
    return "unknown error";
}

// Example: -1 gives "RPRT -1 (Invalid parameter)".
std::string rprt_text(int code) { return fmt::format("RPRT {} ({})", code, rprt_meaning(code)); }

std::optional<std::string> RigctldReply::value(std::string_view key) const {
    for (const auto& line : lines) {
        const std::string_view view(line);
        // The colon must follow the key directly, so key "Freq" does not match "Frequency:
        // 14074000". The first matching line wins, and leading blanks after the colon are dropped.
        if (view.size() > key.size() && view.starts_with(key) && view[key.size()] == ':')
            return std::string(trim_left(view.substr(key.size() + 1)));
    }
    return std::nullopt;
}

// Returns the number of bytes consumed and stops right after the RPRT line's newline, so a smaller
// count means bytes beyond the reply. _total accumulates across calls and counts newlines too.
std::size_t ReplyParser::feed(std::string_view bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size() && !_done) {
        const char c = bytes[taken++];
        if (++_total > MAX_REPLY) throw RigctldError(fmt::format("malformed reply: longer than {} bytes", MAX_REPLY));
        if (c == '\n') {
            _end_line();
            continue;
        }
        // Tab and CR pass here; a CR at the end of a line is removed in _end_line.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r')
            throw RigctldError("malformed reply: control byte");
        if (_line.size() == MAX_LINE)
            throw RigctldError(fmt::format("malformed reply: line longer than {} bytes", MAX_LINE));
        _line.push_back(c);
    }
    return taken;
}

void ReplyParser::_end_line() {
    // A blank line is kept as an empty entry in lines.
    if (!_line.empty() && _line.back() == '\r') _line.pop_back();
    if (_line.starts_with("RPRT ")) {
        _reply.code = rprt_code(_line);
        _done = true;
    } else {
        _reply.lines.push_back(std::move(_line));
    }
    _line.clear();
}

// Leaves an empty reply behind but keeps _done set, so the parser takes no further reply.
RigctldReply ReplyParser::take() { return std::exchange(_reply, {}); }

RigctldReply parse_reply(std::string_view text) {
    ReplyParser parser;
    const std::size_t taken = parser.feed(text);
    if (!parser.done()) throw RigctldError("malformed reply: no RPRT line");
    // The whole text must end exactly with the RPRT line.
    if (taken != text.size()) throw RigctldError("malformed reply: data after RPRT line");
    return parser.take();
}

std::optional<std::string_view> hamlib_mode(std::int64_t rig_mode) {
    const auto row = std::find_if(HAMLIB_MODES.begin(), HAMLIB_MODES.end(),
                                  [&](const HamlibMode& m) { return m.rig_mode == rig_mode; });
    if (row == HAMLIB_MODES.end()) return std::nullopt;
    return row->hamlib;
}

// Example: "PKTUSB" gives "DIG-U", "WFM" passes through unchanged, and "usb" gives "?" because
// lowercase letters are not accepted.
std::string mode_from_hamlib(std::string_view name) {
    const auto row = std::find_if(HAMLIB_MODES.begin(), HAMLIB_MODES.end(),
                                  [&](const HamlibMode& m) { return m.hamlib == name; });
    if (row != HAMLIB_MODES.end()) return std::string(row->mode);
    // Hamlib's other names (WFM, PKTFM, SAM, ...) pass through; anything else is not a mode name.
    const bool plain = !name.empty() && name.size() <= MAX_MODE_NAME &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
                       });
    return plain ? std::string(name) : std::string("?");
}

}  // namespace kovrel::rig
