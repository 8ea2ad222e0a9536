/*
 * Parses JSON text into Value trees and decodes binary messages into UTF-8 for parsing. parse
 * hands the whole text to a Reader, a recursive-descent reader that moves one position forward and
 * reports any failure as false, so no partial value escapes. decode_binary picks the encoding from
 * a byte-order mark or from the zero-byte pattern, then converts with the matching decoder. Each
 * decoder rejects the whole message on its first invalid unit.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "kovrel/base/json.hpp"
#include "kovrel/platform/utf8.hpp"

namespace kovrel::json {

namespace {

// Only JSON's four white-space bytes; a form feed or U+FEFF is not skipped, so it makes the text
// fail.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader {
public:
    explicit Reader(std::string_view text) : _text(text) {}

    // Text after the value fails the whole read: "1 x" and "{} {}" give none.
    std::optional<Value> read_document() {
        skip_space();
        Value value;
        if (!read_value(value, 0)) return std::nullopt;
        skip_space();
        if (_pos != _text.size()) return std::nullopt;
        return value;
    }

private:
    std::string_view _text;
    std::size_t _pos = 0;

    bool at_end() const { return _pos >= _text.size(); }
    // Callers check at_end first; peek does not.
    char peek() const { return _text[_pos]; }

    void skip_space() {
        while (!at_end() && is_json_space(peek())) ++_pos;
    }

    bool consume_word(std::string_view word) {
        // substr clamps at the end, so a word cut short by the text just fails to match.
        if (_text.substr(_pos, word.size()) != word) return false;
        _pos += word.size();
        return true;
    }

    // The value is built before the word is checked; out is written only on a match.
    bool read_literal(std::string_view word, Value value, Value& out) {
        if (!consume_word(word)) return false;
        out = std::move(value);
        return true;
    }

    // Depth rises only on entering a container: a top-level object or array is depth 1, so 512
    // nested levels read and a 513th fails.
    bool read_value(Value& out, int depth) {
        if (at_end()) return false;
        switch (peek()) {
            case '{': return read_object(out, depth + 1);
            case '[': return read_array(out, depth + 1);
            case '"': {
                std::string s;
                if (!read_string(s)) return false;
                out = Value(std::move(s));
                return true;
            }
            case 't': return read_literal("true", true, out);
            case 'f': return read_literal("false", false, out);
            case 'n': return read_literal("null", nullptr, out);
            case 'N': return read_literal("NaN", std::numeric_limits<double>::quiet_NaN(), out);
            case 'I': return read_literal("Infinity", std::numeric_limits<double>::infinity(), out);
            default:
                // A '-' may start "-Infinity" or a number; for any other byte the literal fails
                // and read_number decides, rejecting stray bytes such as '}' or ','.
                return read_literal("-Infinity", -std::numeric_limits<double>::infinity(), out) || read_number(out);
        }
    }

    bool read_object(Value& out, int depth) {
        if (depth > MAX_DEPTH) return false;
        ++_pos;  // '{'
        std::vector<Member> members;
        skip_space();
        if (!at_end() && peek() == '}') {
            ++_pos;
            out = Value(Object());
            return true;
        }
        for (;;) {
            // Names must be strings, and a ',' must be followed by another member, so {"a":1,}
            // fails here.
            if (at_end() || peek() != '"') return false;
            std::string name;
            if (!read_string(name)) return false;
            skip_space();
            if (at_end() || peek() != ':') return false;
            ++_pos;
            skip_space();
            Value value;
            if (!read_value(value, depth)) return false;
            members.push_back(Member{std::move(name), std::move(value)});
            skip_space();
            if (at_end()) return false;
            if (peek() == '}') {
                ++_pos;
                // All members are collected before the object is built, so repeated names are
                // settled once per object.
                out = Value(Object::from_members(std::move(members)));
                return true;
            }
            if (peek() != ',') return false;
            ++_pos;
            skip_space();
        }
    }

    bool read_array(Value& out, int depth) {
        if (depth > MAX_DEPTH) return false;
        ++_pos;  // '['
        Array array;
        skip_space();
        if (!at_end() && peek() == ']') {
            ++_pos;
            out = Value(std::move(array));
            return true;
        }
        for (;;) {
            Value value;
            // A trailing comma fails here: read_value on ']' falls to read_number, which rejects
            // it.
            if (!read_value(value, depth)) return false;
            array.push_back(std::move(value));
            skip_space();
            if (at_end()) return false;
            if (peek() == ']') {
                ++_pos;
                out = Value(std::move(array));
                return true;
            }
            if (peek() != ',') return false;
            ++_pos;
            skip_space();
        }
    }

    bool read_hex4(char32_t& out) {
        // _pos never passes the text's size, so this subtraction cannot wrap. Example: "00e9"
        // gives 0xE9.
        if (_text.size() - _pos < 4) return false;
        char32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(_text[_pos + static_cast<std::size_t>(k)]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<char32_t>(h);
        }
        _pos += 4;
        out = v;
        return true;
    }

    // At the opening quotation mark; leaves the position after the closing one.
    bool read_string(std::string& out) {
        ++_pos;
        for (;;) {
            // Copy the plain run in one go.
            const std::size_t start = _pos;
            while (!at_end()) {
                const auto b = static_cast<unsigned char>(peek());
                // A raw byte below 0x20 ends the run and then fails below, since JSON forbids
                // unescaped control characters.
                if (b == '"' || b == '\\' || b < 0x20) break;
                if (b < 0x80) {
                    ++_pos;
                    continue;
                }
                // Non-ASCII bytes are checked one UTF-8 sequence at a time; a length of 0 means an
                // invalid sequence and fails the string.
                const std::size_t len = platform::utf8::sequence_length(_text, _pos, true);
                if (len == 0) return false;
                _pos += len;
            }
            // Everything up to the stopping byte is copied at once, then that byte is handled.
            out.append(_text.substr(start, _pos - start));
            if (at_end()) return false;
            const char c = peek();
            ++_pos;
            if (c == '"') return true;
            if (c != '\\') return false;  // a raw control character
            if (at_end()) return false;
            const char e = peek();
            ++_pos;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t cp = 0;
                    if (!read_hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && _text.substr(_pos, 2) == "\\u") {
                        const std::size_t saved = _pos;
                        _pos += 2;
                        char32_t low = 0;
                        // Bad hex digits in the second escape fail the string, as they would on
                        // their own.
                        if (!read_hex4(low)) return false;
                        if (low >= 0xDC00 && low <= 0xDFFF)
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        else
                            _pos = saved;  // read again as an escape of its own
                    }
                    // A surrogate left unpaired is appended as its own code point.
                    platform::utf8::append(out, cp);
                    break;
                }
                default: return false;
            }
        }
    }

    bool read_number(Value& out) {
        const std::size_t start = _pos;
        if (!at_end() && peek() == '-') ++_pos;
        if (at_end() || !is_digit(peek())) return false;
        // A leading zero stands alone: in "01" only "0" is read, and the "1" left behind fails the
        // document.
        if (peek() == '0') {
            ++_pos;
        } else {
            while (!at_end() && is_digit(peek())) ++_pos;
        }
        bool integral = true;
        // A fraction needs a digit after the point; "1." leaves the point unread, and the caller
        // then fails on it.
        if (_pos + 1 < _text.size() && peek() == '.' && is_digit(_text[_pos + 1])) {
            integral = false;
            _pos += 1;
            while (!at_end() && is_digit(peek())) ++_pos;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            std::size_t p = _pos + 1;
            if (p < _text.size() && (_text[p] == '+' || _text[p] == '-')) ++p;
            // The same holds for the exponent: "1e" or "1e+" leaves the 'e' unread, so the text
            // fails later.
            if (p < _text.size() && is_digit(_text[p])) {
                integral = false;
                _pos = p;
                while (!at_end() && is_digit(peek())) ++_pos;
            }
        }
        const std::string_view number = _text.substr(start, _pos - start);
        if (integral) {
            // Integers keep their digits as text, so a 30-digit integer passes through exactly;
            // only "-0" is rewritten, while "-0.0" stays a double.
            out = Value(Integer{number == "-0" ? std::string("0") : std::string(number)});
            return true;
        }
        out = Value(to_double(number));
        return true;
    }

    // A number text that the grammar accepted; out of range gives an infinity or a zero, as strtod does.
    static double to_double(std::string_view number) {
        double value = 0;
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // On an out-of-range report, the sign of the decimal exponent picks infinity or zero:
        // "1e400" gives +infinity, and "-1e-400", when reported out of range, gives -0.0.
        if (ec == std::errc()) return value;
        const bool negative = number.front() == '-';
        const double sign = negative ? -1.0 : 1.0;
        return decimal_exponent(number) > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
    }

    // The power of ten of the leading significant digit, saturated; only its sign is used.
    static long long decimal_exponent(std::string_view number) {
        // Example: "123.4e5" has mantissa "123.4", point 3 and lead 0, so power 2, plus exponent 5
        // gives 7; "0.001" has lead 4 and point 1, giving -3.
        const std::size_t e = std::min(number.find_first_of("eE"), number.size());
        const std::string_view mantissa = number.substr(0, e);
        const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        const std::size_t lead = mantissa.find_first_of("123456789");
        if (lead == std::string_view::npos) return 0;  // zero: never out of range
        const long long power = lead < point ? static_cast<long long>(point - lead) - 1
                                             : -static_cast<long long>(lead - point);
        long long exponent = 0;
        std::size_t i = e + 1;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        // Saturating at 10^12 keeps an exponent with dozens of digits from overflowing while its
        // sign still counts.
        for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000'000LL);
        return power + (negative ? -exponent : exponent);
    }
};

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Appends the UTF-16 text (units in the given order) to `out`. A surrogate that is not half of a
// high-low pair makes the bytes invalid, as the same text sent as a text frame would be.
bool decode_utf16(std::span<const unsigned char> bytes, bool big_endian, std::string& out) {
    // An odd byte count cannot be UTF-16.
    if (bytes.size() % 2 != 0) return false;
    const auto unit = [&](std::size_t i) {
        return big_endian ? static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1])
                          : static_cast<char32_t>((bytes[i + 1] << 8) | bytes[i]);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (is_surrogate(c)) {
            // A low surrogate first, or a high one with no unit after it, is invalid.
            if (c > 0xDBFF || i + 4 > bytes.size()) return false;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            // Skips the low unit, which the loop step would otherwise read again.
            i += 2;
        }
        platform::utf8::append(out, c);
    }
    return true;
}

bool decode_utf32(std::span<const unsigned char> bytes, bool big_endian, std::string& out) {
    // Each four bytes form one code point; a count not divisible by 4 is invalid.
    if (bytes.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const char32_t c = big_endian ? (char32_t{bytes[i]} << 24) | (char32_t{bytes[i + 1]} << 16) |
                                            (char32_t{bytes[i + 2]} << 8) | char32_t{bytes[i + 3]}
                                      : (char32_t{bytes[i + 3]} << 24) | (char32_t{bytes[i + 2]} << 16) |
                                            (char32_t{bytes[i + 1]} << 8) | char32_t{bytes[i]};
        // Values beyond U+10FFFF and surrogates are not characters, so they fail the message.
        if (c > 0x10FFFF || is_surrogate(c)) return false;
        platform::utf8::append(out, c);
    }
    return true;
}

bool decode_utf8(std::span<const unsigned char> bytes, std::string& out) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!platform::utf8::is_valid(text, false)) return false;
    out.assign(text);
    return true;
}

bool starts_with(std::span<const unsigned char> bytes, std::initializer_list<unsigned char> prefix) {
    // Checking the size first keeps short inputs from being read past their end.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::optional<Value> parse(std::string_view text) { return Reader(text).read_document(); }

std::optional<std::string> decode_binary(std::span<const unsigned char> bytes) {
    enum class Encoding { utf8, utf16le, utf16be, utf32le, utf32be };
    // UTF-8 unless a mark or the zero-byte pattern below says otherwise. Example: "{}" in UTF-16
    // LE without a mark is 7B 00 7D 00; the zero second byte and non-zero third byte pick utf16le.
    Encoding encoding = Encoding::utf8;
    std::size_t skip = 0;
    // UTF-32 marks are tested before UTF-16 ones, because FF FE 00 00 begins with the UTF-16 LE
    // mark and would otherwise be read as that.
    if (starts_with(bytes, {0x00, 0x00, 0xFE, 0xFF})) {
        encoding = Encoding::utf32be, skip = 4;
    } else if (starts_with(bytes, {0xFF, 0xFE, 0x00, 0x00})) {
        encoding = Encoding::utf32le, skip = 4;
    } else if (starts_with(bytes, {0xFE, 0xFF})) {
        encoding = Encoding::utf16be, skip = 2;
    } else if (starts_with(bytes, {0xFF, 0xFE})) {
        encoding = Encoding::utf16le, skip = 2;
    } else if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
        skip = 3;
    } else if (bytes.size() >= 4) {
        // 00 00 -- -- UTF-32 BE, 00 XX -- -- UTF-16 BE, XX 00 00 00 UTF-32 LE, XX 00 ... UTF-16 LE
        if (bytes[0] == 0)
            encoding = bytes[1] != 0 ? Encoding::utf16be : Encoding::utf32be;
        else if (bytes[1] == 0)
            encoding = bytes[2] != 0 || bytes[3] != 0 ? Encoding::utf16le : Encoding::utf32le;
    } else if (bytes.size() == 2) {
        // With exactly two bytes and no mark, a zero byte picks UTF-16, so "1" as 00 31 is
        // big-endian; one or three bytes, or two without a zero, stay UTF-8.
        if (bytes[0] == 0)
            encoding = Encoding::utf16be;
        else if (bytes[1] == 0)
            encoding = Encoding::utf16le;
    }
    // skip drops the mark so it never reaches the decoded text.
    const auto rest = bytes.subspan(skip);
    std::string out;
    bool ok = false;
    switch (encoding) {
        case Encoding::utf8: ok = decode_utf8(rest, out); break;
        case Encoding::utf16le: ok = decode_utf16(rest, false, out); break;
        case Encoding::utf16be: ok = decode_utf16(rest, true, out); break;
        case Encoding::utf32le: ok = decode_utf32(rest, false, out); break;
        case Encoding::utf32be: ok = decode_utf32(rest, true, out); break;
    }
    // Any invalid unit gives none, never a partly decoded text.
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace kovrel::json
