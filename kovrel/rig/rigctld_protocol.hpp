#pragma once

// Hamlib rigctld's extended response protocol, without sockets: every command goes out with a
// leading "+", and its reply is the command's echo line, "Key: value" lines, then "RPRT n". Also the
// mode names both ways between Kovrel's rig mode values and Hamlib's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kovrel::rig {

// A failed exchange with rigctld; what() is the text that log lines show as {error}.
class RigctldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Hamlib's meaning of the code in "RPRT -n" (n counted positive); a code Hamlib does not define
// reads "unknown error".
std::string_view rprt_meaning(int code);

// "RPRT -9 (Command rejected by the rig)"
std::string rprt_text(int code);

struct RigctldReply {
    // Every line before "RPRT", the echo line first, without line ends.
    std::vector<std::string> lines;
    int code = 0;  // 0, or the negative Hamlib error code

    // The value of the first line "key: value" (white space after the colon dropped).
    std::optional<std::string> value(std::string_view key) const;
};

// Reads one reply from the bytes as they arrive. Bounded: a longer line or a larger reply is a
// RigctldError, as are a control byte other than tab, carriage return and line end, and an "RPRT"
// line that is not "RPRT" followed by an integer.
class ReplyParser {
public:
    static constexpr std::size_t MAX_LINE = 4096;
    static constexpr std::size_t MAX_REPLY = 64 * 1024;

    // Takes bytes up to the end of the reply; gives how many it took. Throws RigctldError on a
    // malformed reply (the parser is then spent).
    std::size_t feed(std::string_view bytes);
    bool done() const { return _done; }
    // The finished reply; only when done().
    RigctldReply take();

private:
    void _end_line();

    std::string _line;
    std::size_t _total = 0;
    RigctldReply _reply;
    bool _done = false;
};

// A whole reply from `text`, which must hold exactly one reply.
RigctldReply parse_reply(std::string_view text);

// Hamlib's name for a rig mode value of the tune and split tables; none for a value Hamlib has no
// name for.
std::optional<std::string_view> hamlib_mode(std::int64_t rig_mode);

// The mode text a status reports for Hamlib's mode name: the decoding table's text where one
// exists, otherwise Hamlib's name itself when it is a plain upper-case word, else "?".
std::string mode_from_hamlib(std::string_view name);

}  // namespace kovrel::rig
