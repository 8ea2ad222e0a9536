/*
 * Compares the JSON reader, the binary decoder and both writers with Python's json module over
 * thousands of inputs. Generator draws from a seeded mt19937_64: mostly well-formed values with
 * rare bad pieces, some whole-text mutations, nesting around MAX_DEPTH, and binary messages
 * re-encoded from UTF-8. All cases are written hex-encoded to a temporary file, one per line
 * prefixed "t" or "b". One python3 run answers one line per case, and the test walks cases and
 * answers in step, collecting mismatches. Case order alone ties each answer to its input.
 */
#include "kovrel/base/json.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kovrel/platform/process.hpp"
#include "kovrel/platform/utf8.hpp"

// Python's json module is the reference: json.loads for reading (bytes for binary messages),
// json.dumps(ensure_ascii=True) for the wire and json.dumps(indent=2, ensure_ascii=True) for the
// configuration. Inputs are generated from a fixed seed, so a failure reproduces.

namespace kovrel::json {
namespace {

// A binary case goes through decode_binary first; a text case goes straight to parse.
struct Case {
    bool binary = false;
    std::string bytes;
};

// Every draw comes from _rng in a fixed sequence, so changing or reordering any call changes every
// later case.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : _rng(seed) {}

    std::string text() {
        // White space is drawn on both sides, then about 15% of texts are damaged once by mutate.
        std::string t = space() + value(0) + space();
        if (chance(0.15)) t = mutate(std::move(t));
        return t;
    }

    // Arrays and objects nested around the depth limit.
    std::string deep() {
        // pick(13) gives 0 to 12, so the depth runs from six under the limit to six over it.
        const int depth = MAX_DEPTH - 6 + pick(13);
        std::string open;
        std::string close;
        for (int i = 0; i < depth; ++i) {
            const bool object = chance(0.3);
            const bool extra = chance(0.05);
            open += object ? (extra ? "{\"x\": 1, \"k\":" : "{\"k\":") : (extra ? "[0," : "[");
            // Closers are prepended, so they come out in reverse order of the openers and the
            // brackets balance. The "extra" forms put a member or element before the nested one.
            close.insert(0, object ? "}" : "]");
        }
        // value draws only kinds 0 to 4 once depth exceeds 6, so with a limit above 6 the
        // innermost value is a scalar or string and adds no nesting.
        return open + value(MAX_DEPTH) + close;
    }

    std::string binary() {
        // A quarter of binary cases are 0 to 8 bytes drawn from the table below; the rest are real
        // texts re-encoded.
        if (chance(0.25)) {
            // Short random bytes, rich in the ones that steer the encoding detection.
            static constexpr unsigned char bytes[] = {0x00, 0x00, 0x00, 0xFF, 0xFE, 0xEF, 0xBB, 0xBF, 0xD8,
                                                      0xDC, 0x11, '1', '"', '[', ']', ' ', 0x80, 0xED, 0xA0};
            std::string b;
            for (int n = pick(9); n > 0; --n) b += static_cast<char>(bytes[pick(sizeof bytes)]);
            return b;
        }
        std::string utf8 = space() + value(0) + space();
        std::string encoded = encode(utf8);
        // About 15% of encoded messages are damaged once: one byte replaced, the last byte
        // dropped, or a two- or four-byte group inserted.
        if (chance(0.15) && !encoded.empty()) {
            const auto at = static_cast<std::size_t>(pick(static_cast<int>(encoded.size())));
            switch (pick(4)) {
                case 0: encoded[at] = static_cast<char>(pick(256)); break;
                case 1: encoded.pop_back(); break;
                case 2: encoded.insert(at, pick(2) ? std::string("\x00\xD8", 2) : std::string("\xDC\x00", 2)); break;
                default: encoded.insert(at, std::string("\x00\x00\x11\x00", 4)); break;
            }
        }
        return encoded;
    }

private:
    std::mt19937_64 _rng;

    // Uniform over 0 to n-1, so n must be at least 1; callers that pass a size first rule out
    // empty strings.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(_rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(_rng); }
    template <typename T, std::size_t N>
    const T& one_of(const T (&items)[N]) {
        return items[pick(static_cast<int>(N))];
    }

    std::string space() {
        // The empty string fills three of eight slots, so most gaps get no white space. About one
        // draw in 200 gives a character that JSON does not count as white space.
        static const char* const spaces[] = {"", "", "", " ", "\t", "\n", "\r\n", "  "};
        static const char* const bad[] = {"\f", "\v", "\xC2\xA0", "\xEF\xBB\xBF"};
        return chance(0.005) ? one_of(bad) : one_of(spaces);
    }

    std::string value(int depth) {
        // Past depth 6, only kinds 0 to 4 are drawn, so nesting stops growing. Below it, arrays
        // come 2 times in 8 and objects 1 in 8.
        const int kind = depth > 6 ? pick(5) : pick(8);
        switch (kind) {
            case 0: return number();
            case 1:
            case 2: return string();
            // Python reads NaN and the infinities, so the reader must accept them too to agree.
            case 3: return one_of({"true", "false", "null", "NaN", "Infinity", "-Infinity", "true", "null"});
            // These misspellings, about 2 in 100, must be refused by both sides.
            case 4: return chance(0.02) ? one_of({"nan", "-NaN", "Infinit", "True", "nul", "undefined"}) : number();
            case 5:
            case 6: return array(depth + 1);
            default: return object(depth + 1);
        }
    }

    std::string array(int depth) {
        std::string t = "[" + space();
        // Zero to four elements, with a comma before every element but the first.
        for (int n = pick(5), i = 0; i < n; ++i) t += (i ? "," + space() : "") + value(depth) + space();
        // A trailing comma, 1 time in 100, makes the array invalid.
        if (chance(0.01)) t += ",";
        return t + "]";
    }

    std::string object(int depth) {
        // The list includes an empty name, an escaped one and a lone surrogate escape. It is drawn
        // 60% of the time, so duplicate names occur often.
        static const char* const names[] = {"\"a\"", "\"b\"", "\"rig_name\"", "\"\"", "\"\\u0061\"", "\"\\ud800\""};
        std::string t = "{" + space();
        for (int n = pick(5), i = 0; i < n; ++i) {
            t += (i ? "," + space() : "") + (chance(0.6) ? std::string(one_of(names)) : string());
            t += space() + ":" + space() + value(depth) + space();
        }
        return t + "}";
    }

    std::string number() {
        static const char* const special[] = {
            "0", "-0", "0.0", "-0.0", "1e-4", "0.0001", "1e-5", "0.00001", "0.00009999", "9.999999999999999e-05",
            "1e16", "1e+16", "1E16", "10000000000000000", "10000000000000000.0", "9999999999999998",
            "9999999999999998.0", "1e15", "123456789012345678.5", "1e22", "5e-324", "2.5e-324", "2e-324",
            "1.7976931348623157e308", "1.7976931348623159e308", "1.8e308", "1e309", "-1e309", "1e-400", "-1e-400",
            "14074.0", "14074", "0.1", "0.30000000000000004", "1E5", "1e+05", "1e-05", "1.0e-0", "100e-2",
            "1e99999999999999999999", "-1e-99999999999999999999", "0e400", "123.456e-310", "9007199254740993",
            "-9223372036854775808", "9223372036854775808", "18446744073709551616", "1.5", "-2.25e-7"};
        static const char* const broken[] = {"01", "1.", ".5", "+1", "1e", "-", "--1", "0x10", "1.5e+", "-.5", "1e+-2"};
        // Half the draws are doubles; the rest split between small integers, long digit runs and
        // the fixed lists.
        switch (pick(6)) {
            case 0: return std::to_string(pick(2001) - 1000);
            case 1: {
                std::string digits = chance(0.3) ? "-" : "";
                digits += static_cast<char>('1' + pick(9));
                // A sign, one non-zero digit and up to 59 more, so integers reach 60 digits, far
                // past 64-bit range.
                for (int n = pick(60); n > 0; --n) digits += static_cast<char>('0' + pick(10));
                return digits;
            }
            case 2: return chance(0.05) ? one_of(broken) : one_of(special);
            default: {
                // A double near the exponent-form boundaries, or any finite one.
                double d;
                if (chance(0.5)) {
                    // Ten to a uniform power in -8 to 20 gives magnitudes from 1e-8 to 1e20,
                    // around where writers switch between plain and exponent form.
                    d = std::pow(10.0, std::uniform_real_distribution<double>(-8, 20)(_rng)) * (chance(0.2) ? -1 : 1);
                } else {
                    do {
                        const std::uint64_t bits = _rng();
                        // Random bits reinterpreted as a double reach every finite value,
                        // subnormals included; NaN and infinities are drawn again.
                        std::memcpy(&d, &bits, sizeof d);
                    } while (!std::isfinite(d));
                }
                char buffer[128];
                const auto format = chance(0.5) ? std::chars_format::general : std::chars_format::scientific;
                const auto end = chance(0.5) ? std::to_chars(buffer, buffer + sizeof buffer, d, format).ptr
                                             : std::to_chars(buffer, buffer + sizeof buffer, d, format, pick(25)).ptr;
                std::string s(buffer, end);
                // Bare digits get ".0" so the text still reads as a fraction; for example, 5 in
                // general format prints "5" and becomes "5.0".
                if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
                return s;
            }
        }
    }

    std::string string() {
        static const char* const escapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0000",
                                              "\\u001f", "\\u007F", "\\u00e9", "\\u00C9", "\\u20ac", "\\uFFFF",
                                              "\\ud83d\\ude00", "\\uD83D\\uDE00", "\\udbff\\udfff", "\\ud800",
                                              "\\udc00", "\\udc00\\ud800", "\\ud800\\u0041", "\\ud800\\ud800\\udc00",
                                              "\\ud800\\\\", "\\ud800\\n", "\\ud800\\ud800"};
        static const char* const raw[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF",
                                          "\xF4\x8F\xBF\xBF", "\x7F", "\xC2\x80", "\xE2\x80\xA8", "/", "'"};
        static const char* const bad[] = {"\x01", "\x1F", "\t", "\n", "\xED\xA0\x80", "\xED\xBF\xBF", "\xFF",
                                          "\xC0\x80", "\x80", "\xE2\x82", "\\x", "\\u12G4", "\\U0041", "\\u12"};
        std::string t = "\"";
        for (int n = pick(8); n > 0; --n) {
            switch (pick(4)) {
                case 0:
                    for (int k = pick(6); k >= 0; --k) {
                        char c = static_cast<char>(0x20 + pick(0x5F));
                        // Quote and backslash become x, so plain runs never end the string or
                        // start an escape.
                        t += c == '"' || c == '\\' ? 'x' : c;
                    }
                    break;
                case 1: t += one_of(escapes); break;
                case 2: t += one_of(raw); break;
                default:
                    if (chance(0.1)) {
                        t += one_of(bad);
                    } else {
                        char hex[8];
                        // Any 16-bit unit may come out, lone surrogates included, in either hex
                        // case.
                        std::snprintf(hex, sizeof hex, chance(0.5) ? "\\u%04x" : "\\u%04X", pick(0x10000));
                        t += hex;
                    }
            }
        }
        return t + "\"";
    }

    std::string mutate(std::string t) {
        // An empty text becomes "x", which no reader accepts.
        if (t.empty()) return "x";
        const auto at = static_cast<std::size_t>(pick(static_cast<int>(t.size())));
        switch (pick(6)) {
            case 0: t.erase(at, 1); break;
            case 1: t.insert(at, 1, one_of({',', ':', '[', ']', '{', '}', '"', '\\', '0', '-', 'e', '.'})); break;
            case 2: t.resize(at); break;
            case 3: t += one_of({" x", " 1", ",", "]", "}", "\"", " \f", "\x01"}); break;
            case 4: t.insert(0, one_of({"\xEF\xBB\xBF", " ", "\f", "x"})); break;
            // Copies up to nine characters in place at the chosen position.
            default: t.insert(at, t.substr(at, static_cast<std::size_t>(pick(10)))); break;
        }
        return t;
    }

    // The text as a binary message in one of the encodings the decoder tells apart.
    std::string encode(const std::string& utf8) {
        std::vector<char32_t> points;
        for (std::size_t i = 0; i < utf8.size();) {
            // Walks the text one code point at a time; a zero length means invalid UTF-8, and the
            // bytes go out unchanged.
            const std::size_t len = platform::utf8::sequence_length(utf8, i, true);
            if (len == 0) return utf8;  // not encodable: send the bytes as they are
            points.push_back(platform::utf8::code_point(utf8, i, len));
            i += len;
        }
        // Values 0 to 3 pick UTF-16, 4 to 7 UTF-32 and 8 UTF-8; odd values are big-endian, and a
        // mark is written half the time.
        const int encoding = pick(9);
        const bool big = encoding % 2 == 1;
        const bool mark = chance(0.5);
        std::string out;
        const auto unit16 = [&](char32_t u) {
            // The high byte goes first when big is set.
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            out += big ? hi : lo;
            out += big ? lo : hi;
        };
        const auto unit32 = [&](char32_t u) {
            // Shifts by 24, 16, 8 and 0 bits for big-endian, the reverse for little-endian.
            for (int k = 0; k < 4; ++k)
                out += static_cast<char>((u >> (8 * (big ? 3 - k : k))) & 0xFF);
        };
        if (encoding < 4) {
            if (mark) unit16(0xFEFF);
            for (char32_t c : points) {
                if (c >= 0x10000) {
                    // A code point above 16 bits becomes a surrogate pair. For example, U+1F600
                    // minus 0x10000 is 0xF600, giving 0xD83D then 0xDE00.
                    unit16(0xD800 + ((c - 0x10000) >> 10));
                    unit16(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    unit16(c);
                }
            }
        } else if (encoding < 8) {
            if (mark) unit32(0xFEFF);
            for (char32_t c : points) unit32(c);
        } else {
            // UTF-8 is passed on as is, with the three-byte mark in front half the time.
            out = (mark ? "\xEF\xBB\xBF" : "") + utf8;
        }
        return out;
    }
};

// Fixed edge cases come before the generated ones: the empty text, a duplicate name, NaN and the
// infinities, negative zero, overflow, a lone surrogate, control characters and a 5001-digit
// integer. Short binary inputs aimed at the encoding detection follow.
std::vector<Case> hand_picked() {
    using namespace std::string_literals;
    std::vector<Case> cases;
    for (std::string t : {""s, " "s, "\xEF\xBB\xBF{}"s, "{}"s, "[]"s, "{\"a\":1,\"b\":2,\"a\":3}"s,
                          "{\"rig_name\": \"Kenwood (g\\u00e9n\\u00e9rique)\"}"s, "\"Kenwood (g\xC3\xA9n\xC3\xA9rique)\""s,
                          "[NaN,Infinity,-Infinity]"s, "-0"s, "-0.0"s, "1e400"s, "\"\\ud800\""s, "\"\x7F\""s,
                          "\"\x1F\""s, "\"\\u0000\""s, "123456789012345678901234567890"s, "[1e-4,1e-5,1e16,14074.0]"s,
                          "\t\n\r [1] \r\n\t"s, "\f[1]"s, "{\"a\":{\"b\":[{},[],{\"c\":[1,[2,[3]]]}]}}"s,
                          "1"s + std::string(5000, '0')})
        cases.push_back({false, t});
    for (std::string b : {""s, "\xFF\xFE"s, "\xFE\xFF"s, "\xFF\xFE\0\0"s, "\0\0\xFE\xFF"s, "\xEF\xBB\xBF"s,
                          "\xFF\xFE" "1\0"s, "\xFF\xFE\0\xD8"s, "\0" "1"s, "1\0"s, "1\0\0"s, "\0\0\0" "1"s,
                          "\xEF\xBB\xBF\xEF\xBB\xBF" "1"s, "\"\xED\xA0\x80\""s, "\xFF\xFE\0\0\0\0\x11\0"s})
        cases.push_back({true, b});
    return cases;
}

// Two lower-case digits per byte, high nibble first, so every byte, NUL and line ends included,
// fits on one line.
std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// "x" followed by hex digits.
std::string from_hex(std::string_view field) {
    std::string out;
    for (std::size_t i = 1; i + 1 < field.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(field.substr(i, 2)), nullptr, 16));
    return out;
}

// One answer from Python: whether it read the text, the nesting depth it found, and its two
// written forms.
struct Reference {
    bool ok = false;
    int depth = 0;
    std::string wire;
    std::string config;
};

// Compares our reading and writing of `text` with Python's; "" when they agree.
std::string compare(std::string_view text, const Reference& ref) {
    const auto value = parse(text);
    // A text Python reads but nests deeper than MAX_DEPTH counts as agreement only when parse
    // refuses it.
    const bool expected = ref.ok && ref.depth <= MAX_DEPTH;  // deeper nesting is refused on purpose
    if (value.has_value() != expected)
        return expected ? "python reads it, we do not" : "we read it, python does not";
    if (!value) return {};
    if (write_wire(*value) != ref.wire) return "wire text differs: ours " + write_wire(*value) + " python " + ref.wire;
    // Python's indented output uses "\n", so that is the line end asked for here.
    if (write_config(*value, "\n") != ref.config) return "configuration text differs";
    return {};
}

TEST(JsonDifferential, AgreesWithPythonsJsonModule) {
    if (std::string_view(KOVREL_JSON_REFERENCE).empty())
        GTEST_SKIP() << "no reference: python3 runs on the build machine, not as a child of this Windows program; "
                        "the codec is platform-free and compared on the Linux build";
    Generator generator(20240611);
    std::vector<Case> cases = hand_picked();
    for (int i = 0; i < 4000; ++i) cases.push_back({false, generator.text()});
    for (int i = 0; i < 20; ++i) cases.push_back({false, generator.deep()});
    for (int i = 0; i < 1500; ++i) cases.push_back({true, generator.binary()});

    const auto folder = std::filesystem::temp_directory_path() /
                        ("kovrel-json-diff-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    const auto input = folder / "cases.txt";
    {
        std::ofstream out(input, std::ios::binary);
        // Each line is a kind marker and the hex bytes, in case order.
        for (const auto& c : cases) out << (c.binary ? "b " : "t ") << to_hex(c.bytes) << '\n';
    }
    // One child process answers all cases, with a limit of 120 seconds.
    const auto result =
        platform::run_process("python3", {KOVREL_JSON_REFERENCE, input.string()}, std::chrono::seconds(120));
    // The folder is removed before the assertions, so a failed assertion does not leave it behind.
    std::filesystem::remove_all(folder);
    ASSERT_FALSE(result.timed_out);
    ASSERT_EQ(result.exit_code, 0) << result.errors;

    std::istringstream lines(result.output);
    std::vector<std::string> mismatches;
    std::size_t read = 0;
    std::size_t both_read = 0;
    std::string line;
    for (const Case& c : cases) {
        // Answers are read in case order. A binary line first gives whether Python decoded the
        // bytes and the decoded text in hex.
        ASSERT_TRUE(std::getline(lines, line)) << "python gave fewer results than cases";
        std::istringstream fields(line);
        std::string kind, decoded_ok, decoded, ok, wire, config;
        Reference ref;
        std::string text = c.bytes;
        std::string problem;
        if (c.binary) {
            fields >> kind >> decoded_ok >> decoded;
            // Python and decode_binary must agree on whether the bytes decode and on the resulting
            // UTF-8.
            const auto ours = decode_binary(std::span(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()));
            if (ours.has_value() != (decoded_ok == "1")) {
                problem = ours ? "we decode it, python does not" : "python decodes it, we do not";
            } else if (ours && *ours != from_hex(decoded)) {
                problem = "decoded text differs";
            }
            // Without our decoded text there is nothing to parse, so the case ends here after any
            // disagreement is recorded.
            if (!ours) {
                if (!problem.empty()) mismatches.push_back(problem + ": b " + to_hex(c.bytes));
                ++read;
                continue;
            }
            // The decoded text is then parsed and written as if it had arrived as text.
            text = *ours;
        } else {
            fields >> kind;
        }
        fields >> ok >> ref.depth >> wire >> config;
        ref.ok = ok == "1";
        ref.wire = from_hex(wire);
        ref.config = from_hex(config);
        if (problem.empty()) problem = compare(text, ref);
        if (!problem.empty()) mismatches.push_back(problem + ": " + (c.binary ? "b " : "t ") + to_hex(c.bytes));
        // Counts the cases Python read, which are the ones whose writer output gets compared.
        if (ref.ok) ++both_read;
        ++read;
    }
    EXPECT_EQ(read, cases.size());
    // The generator must give enough readable texts for the writers to be compared at all.
    EXPECT_GT(both_read, cases.size() / 3);
    // Only the first eight mismatches are printed, each cut to 1500 characters, so one long case
    // does not flood the output.
    for (std::size_t i = 0; i < mismatches.size() && i < 8; ++i) ADD_FAILURE() << mismatches[i].substr(0, 1500);
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << cases.size() << " cases differ";
}

}  // namespace
}  // namespace kovrel::json
