/*
 * Tests the JSON parser, the wire and configuration writers, double formatting, byte-encoding
 * detection and the Integer and Object types, mostly through tables of cases. Each row goes
 * through parse, write_wire, write_config, format_double or decode_binary and is compared with an
 * exact expected result, and its label or input is printed when it fails. The writer tests first
 * parse their input and then write the resulting Value back, so their expected text also depends
 * on what parse keeps. Integers are held as decimal digit strings of any length and doubles as
 * doubles, and the number tests check that each literal lands in the right one.
 */
#include "kovrel/base/json.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kovrel::json {
namespace {

// Builds text nested depth levels deep around a single 1: nested(2, '[', ']') gives "[[1]]" and
// nested(2, '{', '}') gives {"k": {"k": 1}}.
std::string nested(int depth, char open, char close) {
    std::string text;
    // An object level needs a member name before its value, so the '{' case adds a whole "{\"k\":
    // " prefix instead of the bare bracket.
    for (int i = 0; i < depth; ++i) text += open == '{' ? "{\"k\": " : std::string(1, open);
    text += "1";
    text.append(static_cast<std::size_t>(depth), close);
    return text;
}

// One input that parse must refuse; why is the label printed when the input is wrongly accepted.
struct RejectCase {
    const char* why;
    std::string text;
};

// White space here is only space, tab, CR and LF, and a byte-order mark is refused because parse
// takes text that decode_binary has already stripped of it; NaN and Infinity are accepted
// elsewhere, but not "nan", "-NaN" or a truncated spelling.
TEST(JsonParse, RejectsWhatIsNotOneJsonText) {
    const std::vector<RejectCase> cases = {
        {"empty", ""},
        {"only white space", " \t\r\n"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"trailing garbage", "{} x"},
        {"two values", "1 2"},
        {"form feed is not white space", "\f1"},
        {"no-break space is not white space", "\xC2\xA0" "1"},
        {"trailing comma", "[1,]"},
        {"leading zero", "01"},
        {"lone minus", "-"},
        {"bare fraction point", "1."},
        {"exponent without digits", "1e"},
        {"plus sign", "+1"},
        {"lower-case nan", "nan"},
        {"negative NaN", "-NaN"},
        {"short Infinity", "Infinit"},
        {"single quotes", "'a'"},
        {"unterminated string", "\"abc"},
        {"raw control character", "\"a\x01" "b\""},
        {"raw tab", "\"a\tb\""},
        {"raw line feed", "\"a\nb\""},
        {"unknown escape", "\"\\x41\""},
        {"short \\u escape", "\"\\u12\""},
        {"bad hex digit", "\"\\u12G4\""},
        {"bad hex in the low half", "\"\\ud800\\uZZZZ\""},
        {"name not a string", "{1: 2}"},
        {"missing colon", "{\"a\" 1}"},
        {"missing comma", "[1 2]"},
        {"invalid UTF-8 byte", "\"\xFF\""},
        {"overlong UTF-8", "\"\xC0\x80\""},
        {"truncated UTF-8", "\"\xE2\x82\""},
        {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\""},
        {"non-ASCII outside a string", "\xC3\xA9"},
        {"array deeper than the limit", nested(MAX_DEPTH + 1, '[', ']')},
        {"object deeper than the limit", nested(MAX_DEPTH + 1, '{', '}')},
    };
    // Every case must make parse return an empty optional rather than a partial value.
    for (const auto& c : cases) EXPECT_FALSE(parse(c.text).has_value()) << c.why;
}

// Together with the two MAX_DEPTH + 1 reject cases, this fixes the limit exactly: MAX_DEPTH levels
// of arrays or objects parse, and one more fails.
TEST(JsonParse, AcceptsNestingUpToTheLimit) {
    EXPECT_TRUE(parse(nested(MAX_DEPTH, '[', ']')).has_value());
    EXPECT_TRUE(parse(nested(MAX_DEPTH, '{', '}')).has_value());
}

// A repeated name leaves one member, in the place where the name first appeared but holding the
// last value.
TEST(JsonParse, LastRepeatedMemberWinsInTheFirstPlace) {
    const auto value = parse(R"( {"a": 1, "b": 2, "a": 3} )");
    ASSERT_TRUE(value && value->is_object());
    const Object& object = value->as_object();
    // Two members, not three, because the second "a" replaces the first rather than being added.
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.begin()->name, "a");
    EXPECT_EQ(object.begin()->value, Value(3));
    // Integers compare by their digit text, so "2" here is the exact spelling that parse kept.
    EXPECT_EQ(object.find("b")->as_integer().digits, "2");
}

TEST(JsonParse, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        const char* digits;  // nullptr: a double
        double number;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A literal with no fraction or exponent stays an Integer at any length, and "-0" keeps the
    // digits "0" with no sign; anything with '.' or 'e' is a double, exponents too large saturate
    // to infinity and too small to zero instead of failing.
    const std::vector<Case> cases = {
        {"0", "0", 0},
        {"-0", "0", 0},
        {"-12", "-12", 0},
        {"123456789012345678901234567890", "123456789012345678901234567890", 0},
        {"-123456789012345678901234567890", "-123456789012345678901234567890", 0},
        {"1.0", nullptr, 1.0},
        {"1e2", nullptr, 100.0},
        {"1E+2", nullptr, 100.0},
        {"14074.5", nullptr, 14074.5},
        {"1e400", nullptr, inf},
        {"-1e400", nullptr, -inf},
        {"123e99999999999999999999", nullptr, inf},
        {"0.0000001e-99999999999999999999", nullptr, 0.0},
        {"Infinity", nullptr, inf},
        {"-Infinity", nullptr, -inf},
    };
    for (const auto& c : cases) {
        const auto value = parse(c.text);
        ASSERT_TRUE(value) << c.text;
        if (c.digits) {
            ASSERT_TRUE(value->is_integer()) << c.text;
            EXPECT_EQ(value->as_integer().digits, c.digits);
        } else {
            ASSERT_TRUE(value->is_double()) << c.text;
            // Exact equality suits every double in the table, infinities included; NaN never
            // equals itself, so it is checked apart below with isnan.
            EXPECT_EQ(value->as_double(), c.number) << c.text;
        }
    }
    const auto nan = parse("NaN");
    ASSERT_TRUE(nan && nan->is_double());
    EXPECT_TRUE(std::isnan(nan->as_double()));
    // -1e-400 underflows to zero but keeps its sign; since -0.0 == 0.0 is true, only signbit can
    // tell it from positive zero.
    const auto negative_zero = parse("-1e-400");
    ASSERT_TRUE(negative_zero && negative_zero->is_double());
    EXPECT_TRUE(negative_zero->as_double() == 0.0 && std::signbit(negative_zero->as_double()));
}

TEST(JsonParse, StringEscapes) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u00C9")", "\xC3\xA9\xC3\x89"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud800")", "\xED\xA0\x80"},                        // lone high surrogate kept
        {R"("\udc00\ud800")", "\xED\xB0\x80\xED\xA0\x80"},     // reversed pair: two lone ones
        {R"("\ud800\u0041")", "\xED\xA0\x80" "A"},
        {R"("\ud800\ud800\udc00")", "\xED\xA0\x80\xF0\x90\x80\x80"},
        {"\"\x7F\"", "\x7F"},
        {"\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
        {"\"\xED\xA0\x80\"", "\xED\xA0\x80"},  // a surrogate in the generalised form, as decode_binary gives
        {R"("\u0000")", std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        const auto value = parse(c.text);
        ASSERT_TRUE(value && value->is_string()) << c.text;
        EXPECT_EQ(value->as_string(), c.expected) << c.text;
    }
}

TEST(JsonWrite, WireTextIsOneAsciiLine) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {R"({"type":"qsy_result","ok":true})", R"({"type": "qsy_result", "ok": true})"},
        {R"([1,[],{},null,false,"a/b"])", R"([1, [], {}, null, false, "a/b"])"},
        {"\"Kenwood (g\xC3\xA9n\xC3\xA9rique)\"", R"j("Kenwood (g\u00e9n\u00e9rique)")j"},
        {R"("\u0001\u001f\u007f\u0080\b\f\n\r\t\"\\")", R"("\u0001\u001f\u007f\u0080\b\f\n\r\t\"\\")"},
        {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
        {R"("\ud800 \udc00 \uDBFF\uDFFF")", R"("\ud800 \udc00 \udbff\udfff")"},
        {R"([NaN, Infinity, -Infinity, -0, -0.0, 14074.0, 1E400])", R"([NaN, Infinity, -Infinity, 0, -0.0, 14074.0, Infinity])"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const auto& c : cases) {
        const auto value = parse(c.input);
        ASSERT_TRUE(value) << c.input;
        EXPECT_EQ(write_wire(*value), c.expected) << c.input;
    }
}

TEST(JsonWrite, InvalidUtf8InAValueIsWrittenAsReplacementCharacters) {
    EXPECT_EQ(write_wire(Value(std::string("a\xFF" "b\xC3"))), R"("a\ufffdb\ufffd")");
}

TEST(JsonWrite, DoublesAsShortestRoundTripText) {
    struct Case {
        double value;
        const char* expected;
    };
    // Expected text is the shortest that reads back to the same double, in fixed notation from
    // 1e-4 up to below 1e16 and in exponent form outside that range, with at least two exponent
    // digits; a whole number in fixed notation gets ".0", as in 1e15 giving "1000000000000000.0".
    const std::vector<Case> cases = {
        {14074.0, "14074.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {1e-4, "0.0001"},
        {1.2345e-4, "0.00012345"},
        {9.99e-5, "9.99e-05"},
        {1e-5, "1e-05"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e15, "1000000000000000.0"},
        {123456789.125, "123456789.125"},
        {1e22, "1e+22"},
        {1e100, "1e+100"},
        {-2.5e-300, "-2.5e-300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    // The expected text, not the double, labels a failing row.
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.expected) << c.expected;
}

TEST(JsonWrite, ConfigurationLayout) {
    struct Case {
        const char* input;
        const char* eol;
        const char* expected;
    };
    // Each level indents two more spaces, eol is whatever line end the caller passes, empty
    // containers stay "{}" and "[]", a top-level scalar is written alone, and no line end follows
    // the last closing bracket.
    const std::vector<Case> cases = {
        {R"({"rig_name":"IC-7300"})", "\n", "{\n  \"rig_name\": \"IC-7300\"\n}"},
        {R"({"rig_name":"IC-7300"})", "\r\n", "{\r\n  \"rig_name\": \"IC-7300\"\r\n}"},
        {"{}", "\n", "{}"},
        {"[]", "\n", "[]"},
        {"\"x\"", "\n", "\"x\""},
        {R"({"a":[1,{"b":[]},{}],"c":{"d":null}})", "\n",
         "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    },\n    {}\n  ],\n  \"c\": {\n    \"d\": null\n  }\n}"},
    };
    for (const auto& c : cases) {
        const auto value = parse(c.input);
        ASSERT_TRUE(value) << c.input;
        EXPECT_EQ(write_config(*value, c.eol), c.expected) << c.input;
    }
}

// Lets the tables keep bytes in std::string, with embedded NULs through the s suffix, and views
// them as the unsigned char span that decode_binary takes.
std::optional<std::string> decode(std::string_view bytes) {
    return decode_binary(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

TEST(JsonDecodeBinary, FindsTheEncoding) {
    using namespace std::string_literals;
    struct Case {
        const char* why;
        std::string bytes;
        std::optional<std::string> expected;
    };
    // With no byte-order mark, the places of zero bytes among the first bytes pick the encoding:
    // 00 00 00 XX is UTF-32 BE, XX 00 00 00 UTF-32 LE, 00 XX UTF-16 BE and XX 00 UTF-16 LE, so XX
    // 00 00 XX reads as UTF-16 LE; fewer than four bytes are enough for UTF-16, and three bytes
    // are taken as UTF-8 with their NULs kept.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"plain UTF-8", "{\"a\": 1}", "{\"a\": 1}"},
        {"UTF-8 mark skipped", "\xEF\xBB\xBF[1]", "[1]"},
        {"only the first UTF-8 mark skipped", "\xEF\xBB\xBF\xEF\xBB\xBF" "1", "\xEF\xBB\xBF" "1"},
        {"UTF-8 with an encoded surrogate", "\"\xED\xA0\x80\"", std::nullopt},
        {"UTF-8 with an encoded pair of surrogates", "\"\xED\xA0\xBD\xED\xB8\x80\"", std::nullopt},
        {"UTF-8 just below and above the surrogates", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
        {"invalid UTF-8", "\"\xFF\"", std::nullopt},
        {"truncated UTF-8", "\"\xE2\x82", std::nullopt},
        {"UTF-16 LE mark", "\xFF\xFE" "1\0"s, "1"},
        {"UTF-16 BE mark", "\xFE\xFF\0" "1"s, "1"},
        {"UTF-16 LE pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {"UTF-16 LE high surrogate before a non-surrogate", "\xFF\xFE\x00\xD8" "A\0"s, std::nullopt},
        {"UTF-16 LE high surrogate at the end", "\xFF\xFE" "A\0\x00\xD8"s, std::nullopt},
        {"UTF-16 BE low surrogate alone", "\xFE\xFF\xDC\x00\0" "A"s, std::nullopt},
        {"UTF-16 LE two high surrogates", "\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE"s, std::nullopt},
        {"UTF-16 LE pair in reverse order", "\xFF\xFE\x00\xDE\x3D\xD8"s, std::nullopt},
        {"zero bytes: UTF-16 LE with a lone surrogate", "[\0\x00\xDC]\0"s, std::nullopt},
        {"UTF-16 odd length", "\xFF\xFE" "1\0" "2"s, std::nullopt},
        {"UTF-32 LE mark", "\xFF\xFE\0\0" "1\0\0\0"s, "1"},
        {"UTF-32 BE mark", "\0\0\xFE\xFF\0\0\0" "1"s, "1"},
        {"UTF-32 beyond U+10FFFF", "\xFF\xFE\0\0\0\0\x11\0"s, std::nullopt},
        {"UTF-32 LE surrogate code point", "\xFF\xFE\0\0\x00\xD8\0\0"s, std::nullopt},
        {"UTF-32 BE last surrogate code point", "\0\0\xFE\xFF\0\0\xDF\xFF"s, std::nullopt},
        {"UTF-32 BE around the surrogates", "\0\0\xFE\xFF\0\0\xD7\xFF\0\0\xE0\x00"s, "\xED\x9F\xBF\xEE\x80\x80"},
        {"zero bytes: UTF-32 LE with a surrogate code point", "1\0\0\0\x00\xDC\0\0"s, std::nullopt},
        {"UTF-32 length not a multiple of four", "\xFF\xFE\0\0" "1\0\0"s, std::nullopt},
        {"zero bytes: UTF-16 BE", "\0[\0]"s, "[]"},
        {"zero bytes: UTF-16 LE", "[\0]\0"s, "[]"},
        {"zero bytes: UTF-16 LE, XX 00 00 XX", "1\0\0\x30"s, "1\xE3\x80\x80"},
        {"zero bytes: UTF-32 BE", "\0\0\0" "1"s, "1"},
        {"zero bytes: UTF-32 LE", "1\0\0\0"s, "1"},
        {"two bytes: UTF-16 BE", "\0" "1"s, "1"},
        {"two bytes: UTF-16 LE", "1\0"s, "1"},
        {"three bytes are UTF-8", "1\0\0"s, "1\0\0"s},
    };
    // Comparing optionals checks both that a result is present or absent and, if present, its
    // exact bytes; empty input gives an empty string, not nullopt.
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << c.why;
}

TEST(JsonInteger, SixtyFourBitRange) {
    // Both ends of the int64 range convert exactly, and one past either end gives nullopt instead
    // of wrapping.
    EXPECT_EQ(Integer{"9223372036854775807"}.to_int64(), std::int64_t{9223372036854775807});
    EXPECT_EQ(Integer{"-9223372036854775808"}.to_int64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Integer{"9223372036854775808"}.to_int64(), std::nullopt);
    EXPECT_EQ(Integer{"-9223372036854775809"}.to_int64(), std::nullopt);
    EXPECT_EQ(Integer::from(-42).digits, "-42");
}

// set on a name that is already present replaces the value in place and keeps the member's
// position.
TEST(JsonObject, SetKeepsTheMembersPlace) {
    Object object;
    object.set("a", 1);
    object.set("rig_name", "IC-7300");
    object.set("b", 2);
    object.set("rig_name", "FT-891");
    std::vector<std::string> names;
    for (const auto& member : object) names.push_back(member.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "rig_name", "b"}));
    EXPECT_EQ(object.find("rig_name")->as_string(), "FT-891");
    // find returns a pointer to the value, and nullptr when no member has that name.
    EXPECT_EQ(object.find("missing"), nullptr);
}

TEST(JsonObject, FromMembersKeepsFirstPlaceAndLastValue) {
    // from_members must equal the object that repeated set calls would build: "a" and "b" keep
    // their first places with their last values 3 and 5.
    const Object object = Object::from_members({{"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}, {"b", 5}});
    Object expected;
    expected.set("a", 3);
    expected.set("b", 5);
    expected.set("c", 4);
    EXPECT_EQ(object, expected);
}

TEST(JsonParse, ObjectWithManyMembers) {
    // A message of many members (one repeated at the end) must not take quadratic time.
    std::string text = "{";
    // Names m0 to m99999 each followed by ", ", so the final "m0" member closes the object without
    // a trailing comma.
    for (int i = 0; i < 100000; ++i) text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += "\"m0\": -1}";
    const auto value = parse(text);
    ASSERT_TRUE(value && value->is_object());
    // 100000 members, not 100001, because the last "m0" replaces the first and takes its place at
    // the front with the value -1.
    EXPECT_EQ(value->as_object().size(), 100000u);
    EXPECT_EQ(value->as_object().begin()->value, Value(-1));
}

}  // namespace
}  // namespace kovrel::json
