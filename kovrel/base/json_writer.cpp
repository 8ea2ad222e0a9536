/*
 * Turns a JSON Value tree into text in two layouts. write_wire gives one compact line with ", "
 * and ": " separators. write_config gives an indented layout with a chosen line end and two spaces
 * per level. Both recurse through arrays and objects and pass each leaf to write_scalar, which
 * uses write_string and format_double. Strings, member names included, come out as pure ASCII,
 * because every byte outside printable ASCII becomes an escape.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "kovrel/base/json.hpp"
#include "kovrel/platform/utf8.hpp"

namespace kovrel::json {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, char32_t unit) {
    out += "\\u";
    out += HEX[(unit >> 12) & 0xF];
    out += HEX[(unit >> 8) & 0xF];
    out += HEX[(unit >> 4) & 0xF];
    out += HEX[unit & 0xF];
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // A run of printable ASCII other than quote and backslash is copied in one append, not
        // byte by byte.
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            const std::size_t start = i;
            while (i < text.size()) {
                const auto p = static_cast<unsigned char>(text[i]);
                if (p < 0x20 || p >= 0x7F || p == '"' || p == '\\') break;
                ++i;
            }
            out.append(text.substr(start, i - start));
            continue;
        }
        if (b < 0x80) {
            ++i;
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default: append_u_escape(out, b); break;
            }
            continue;
        }
        // A byte that starts no valid sequence is written as U+FFFD.
        const std::size_t len = platform::utf8::sequence_length(text, i, true);
        const char32_t c = len == 0 ? 0xFFFD : platform::utf8::code_point(text, i, len);
        // Skipping a single byte on an invalid sequence lets the next byte be tried as a fresh
        // start.
        i += len == 0 ? 1 : len;
        if (c >= 0x10000) {
            append_u_escape(out, 0xD800 + ((c - 0x10000) >> 10));
            append_u_escape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            append_u_escape(out, c);
        }
    }
    out += '"';
}

void write_scalar(std::string& out, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, Integer>) {
                // Integer keeps its own digit text, which is written as it stands with no
                // conversion through a number.
                out += v.digits;
            } else if constexpr (std::is_same_v<T, double>) {
                out += format_double(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                write_string(out, v);
            }
        },
        value.storage());
}

void write_wire_to(std::string& out, const Value& value) {
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Value& element : value.as_array()) {
            if (!first) out += ", ";
            first = false;
            write_wire_to(out, element);
        }
        out += ']';
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const Member& member : value.as_object()) {
            if (!first) out += ", ";
            first = false;
            write_string(out, member.name);
            out += ": ";
            write_wire_to(out, member.value);
        }
        out += '}';
    } else {
        write_scalar(out, value);
    }
}

class ConfigWriter {
public:
    // Keeps a reference to the caller's string and a view of eol, so both must outlive the writer.
    ConfigWriter(std::string& out, std::string_view eol) : _out(out), _eol(eol) {}

    void write(const Value& value, int level) {
        // Only non-empty containers are split over lines; empty ones fall through to the inline []
        // and {} cases below.
        if (value.is_array() && !value.as_array().empty()) {
            _out += '[';
            bool first = true;
            for (const Value& element : value.as_array()) {
                // The comma goes before the line break, so every element line except the last ends
                // with a comma.
                if (!first) _out += ',';
                first = false;
                new_line(level + 1);
                write(element, level + 1);
            }
            new_line(level);
            _out += ']';
        } else if (value.is_object() && !value.as_object().empty()) {
            _out += '{';
            bool first = true;
            for (const Member& member : value.as_object()) {
                if (!first) _out += ',';
                first = false;
                new_line(level + 1);
                write_string(_out, member.name);
                _out += ": ";
                write(member.value, level + 1);
            }
            new_line(level);
            _out += '}';
        } else if (value.is_array()) {
            _out += "[]";
        } else if (value.is_object()) {
            _out += "{}";
        } else {
            write_scalar(_out, value);
        }
    }

private:
    std::string& _out;
    std::string_view _eol;

    // Each new line gets two spaces per level, e.g. level 3 gives six spaces.
    void new_line(int level) {
        _out += _eol;
        _out.append(static_cast<std::size_t>(level) * 2, ' ');
    }
};

}  // namespace

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+04", then laid out again.
    char buffer[64];
    // With no precision given, to_chars gives the shortest digits that read back as the same
    // double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_pos = sci.find('e');
    const bool negative = sci.front() == '-';
    // Collects the significant digits without sign or decimal point, e.g. 1.2345e+04 gives 12345.
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0)))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    std::string out = negative ? "-" : "";
    // Exponents below -4 or from 16 up stay scientific, with at least two exponent digits: 1.5e-7
    // gives 1.5e-07 and 1e16 gives 1e+16.
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // whole counts the digits before the point: 100.0 has digits 1 and whole 3, so it is
        // padded to 100.0, while 2.5 has whole 1 and 25 splits into 2.5.
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    }
    return out;
}

std::string write_wire(const Value& value) {
    std::string out;
    write_wire_to(out, value);
    return out;
}

std::string write_config(const Value& value, std::string_view eol) {
    std::string out;
    // The root starts at level 0, so its closing bracket sits at column 0 and the text has no
    // final line end.
    ConfigWriter(out, eol).write(value, 0);
    return out;
}

}  // namespace kovrel::json
