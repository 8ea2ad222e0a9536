// The binary-message decoder: what it gives is valid UTF-8 with no surrogate code point (a surrogate
// in any encoding ends the connection, as it does in a text frame); the same text sent in any encoding
// with its byte-order mark, or in UTF-16/UTF-32 without one, decodes to itself; and a binary message
// that is plain UTF-8 is read exactly like the same text message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kovrel/base/json.hpp"
#include "kovrel/platform/utf8.hpp"
#include "kovrel/service/protocol.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using kovrel::fuzz::check;
namespace json = kovrel::json;
namespace utf8 = kovrel::platform::utf8;

using Bytes = std::vector<unsigned char>;

enum class Form { utf16le, utf16be, utf32le, utf32be };

void put_unit(Bytes& out, std::uint32_t unit, int width, bool big_endian) {
    for (int k = 0; k < width; ++k) {
        const int shift = big_endian ? 8 * (width - 1 - k) : 8 * k;
        out.push_back(static_cast<unsigned char>(unit >> shift));
    }
}

Bytes encode(const std::vector<char32_t>& chars, Form form, bool with_mark) {
    const bool big = form == Form::utf16be || form == Form::utf32be;
    const bool wide = form == Form::utf32le || form == Form::utf32be;
    Bytes out;
    const auto put = [&](char32_t c) {
        if (wide) {
            put_unit(out, c, 4, big);
        } else if (c < 0x10000) {
            put_unit(out, c, 2, big);
        } else {
            put_unit(out, 0xD800 + ((c - 0x10000) >> 10), 2, big);
            put_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), 2, big);
        }
    };
    if (with_mark) put(0xFEFF);
    for (const char32_t c : chars) put(c);
    return out;
}

// Code points of valid UTF-8.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = utf8::sequence_length(text, i, false);
        out.push_back(utf8::code_point(text, i, len));
        i += len;
    }
    return out;
}

std::optional<std::string> decode(const Bytes& bytes) { return json::decode_binary(bytes); }

void check_encodings_of(const std::string& text) {
    const auto chars = code_points(text);
    for (const Form form : {Form::utf16le, Form::utf16be, Form::utf32le, Form::utf32be}) {
        // FF FE 00 00 is UTF-32 LE's mark, so UTF-16 LE text may not begin with U+0000 after it.
        if (form != Form::utf16le || chars.empty() || chars[0] != 0)
            check(decode(encode(chars, form, true)) == text, "text with a byte-order mark decodes to itself");
        // Without a mark the zero bytes of the first four show the form: two ASCII characters are
        // needed for UTF-16, one for UTF-32 (with four bytes at least in both).
        const std::size_t ascii_needed = form == Form::utf16le || form == Form::utf16be ? 2 : 1;
        bool shows = chars.size() >= ascii_needed;
        for (std::size_t i = 0; shows && i < ascii_needed; ++i) shows = chars[i] > 0 && chars[i] < 0x80;
        if (shows) check(decode(encode(chars, form, false)) == text, "text without a mark decodes to itself");
    }
    Bytes marked{0xEF, 0xBB, 0xBF};
    marked.insert(marked.end(), text.begin(), text.end());
    check(decode(marked) == text, "UTF-8 with its mark decodes to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> bytes(data, size);
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const auto decoded = json::decode_binary(bytes);

    std::optional<json::Value> binary_value;
    bool binary_failed = false;
    try {
        binary_value = kovrel::service::read_message(bytes, true);
    } catch (const kovrel::service::ProtocolError&) {
        binary_failed = true;
    }
    check(binary_failed == !decoded, "a binary message fails exactly when its bytes do not decode");

    if (decoded) {
        check(utf8::is_valid(*decoded, false), "decoded text is valid UTF-8 without surrogates");
        const auto value = json::parse(*decoded);
        check(value.has_value() == binary_value.has_value() && (!value || kovrel::fuzz::same(*value, *binary_value)),
              "a binary message reads as its decoded text");
        check_encodings_of(*decoded);
    }

    // No mark and no zero byte in the first four: plain UTF-8, read as the text message would be.
    bool plain = !(raw.starts_with("\xFE\xFF") || raw.starts_with("\xFF\xFE") || raw.starts_with("\xEF\xBB\xBF"));
    for (std::size_t i = 0; plain && i < size && i < 4; ++i) plain = data[i] != 0;
    if (plain) {
        check(decoded.has_value() == utf8::is_valid(raw, false), "plain UTF-8 decodes when valid, surrogates refused");
        if (decoded) check(*decoded == raw, "plain UTF-8 decodes unchanged");
        const auto text_value = kovrel::service::read_message(bytes, false);
        if (decoded)
            check(text_value.has_value() == binary_value.has_value() &&
                      (!text_value || kovrel::fuzz::same(*text_value, *binary_value)),
                  "plain UTF-8 reads the same as a binary or a text message");
    }
    return 0;
}
