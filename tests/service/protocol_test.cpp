/*
 * Checks how the service converts client message fields and the exact text of its replies. Integer
 * fields accept JSON numbers, booleans and strings of decimal digits in any script. Mode fields
 * become text of at most 32 characters. Both conversions raise ProtocolError on input they refuse.
 * The table-driven tests parse a JSON literal with parsed, run one conversion under SCOPED_TRACE
 * so a failure names its case, and compare the result or expect the throw; the last tests pin
 * replies byte for byte and the inputs read_message drops, accepts or refuses.
 */
#include "kovrel/service/protocol.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kovrel::service {
namespace {

// Records a failure if the text is not JSON but still returns an empty Value, so the caller's own
// checks run and report their result too.
json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

struct IntegerCase {
    std::string json;                   // the field's value as a client writes it
    std::optional<std::int64_t> value;  // empty: the conversion fails
};

// Numbers are cut toward zero, so -0.5 gives 0 and -14074000.9 gives -14074000. A string must be
// an optional sign and decimal digits, with single underscores only between digits: "1_0_0" is
// 100, while "1__0", "_1" and "1_" fail. Anything outside the 64-bit range fails, including 2^63
// written as an integer, as a decimal or as a string.
TEST(ProtocolTest, IntegerFieldConversion) {
    const std::vector<IntegerCase> cases = {
        {"14074000", 14074000},
        {"-3", -3},
        {R"(" +14074000 ")", 14074000},
        {R"("\u3000\u00a0-42\t\n")", -42},  // Unicode spaces around the number
        {"14074000.5", 14074000},
        {"-0.5", 0},
        {"-14074000.9", -14074000},
        {"1e3", 1000},
        {"true", 1},
        {"false", 0},
        {R"("1_000")", 1000},
        {R"("1_0_0")", 100},
        {R"("\u0661\u0664\u0660\u0667\u0664\u0660\u0660\u0660")", 14074000},  // Arabic-Indic digits
        {R"("\uff11\uff12")", 12},                                          // full-width digits
        {R"("+0")", 0},
        {R"("9223372036854775807")", std::numeric_limits<std::int64_t>::max()},
        {R"("-9223372036854775808")", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"null", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"-Infinity", std::nullopt},
        {"1e400", std::nullopt},
        {"9223372036854775808", std::nullopt},  // 2^63
        {"-9223372036854775809", std::nullopt},
        {"9223372036854775808.0", std::nullopt},
        {R"("9223372036854775808")", std::nullopt},
        {R"("14.0")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("   ")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("1e3")", std::nullopt},
        {R"("0x10")", std::nullopt},
        {R"("1 000")", std::nullopt},
        {R"("_1")", std::nullopt},
        {R"("1_")", std::nullopt},
        {R"("1__0")", std::nullopt},
        {R"("+_1")", std::nullopt},
        {R"("--1")", std::nullopt},
        {R"("12a")", std::nullopt},
        {R"("\u00b2")", std::nullopt},  // a superscript two is a digit, but not a decimal digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const json::Value value = parsed(c.json);
        if (c.value) {
            EXPECT_EQ(to_integer(value), *c.value);
        } else {
            // Every refused value must throw ProtocolError; no case returns a fallback number.
            EXPECT_THROW(to_integer(value), ProtocolError);
        }
    }
}

TEST(ProtocolTest, IntegerFieldsByName) {
    const json::Object message = parsed(R"({"freq": "7", "freqB": null})").as_object();
    EXPECT_EQ(integer_field(message, "freq"), 7);
    EXPECT_EQ(integer_field(message, "freqA"), 0);  // absent
    // An absent field reads as 0, but a present null is refused, and the message puts the field
    // name before the reason.
    try {
        integer_field(message, "freqB");
        ADD_FAILURE() << "null converted";
    } catch (const ProtocolError& e) {
        EXPECT_EQ(std::string(e.what()), "freqB: not an integer: null");
    }
}

// Strings pass through and null becomes empty text. Booleans are capitalized. Numbers are written
// back as the table shows, so 14074.0 keeps its fraction, 1e16 becomes 1e+16, and an integer too
// long for 64 bits keeps every digit.
TEST(ProtocolTest, ModeFieldConversion) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("usb")", "usb"}, {"null", ""},          {"true", "True"},       {"false", "False"},
        {"7", "7"},          {"-7", "-7"},          {"1.5", "1.5"},         {"14074.0", "14074.0"},
        {"1e16", "1e+16"},   {"0.0001", "0.0001"},  {"NaN", "nan"},         {"Infinity", "inf"},
        {"-Infinity", "-inf"}, {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const auto& [text, mode] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(to_mode_text(parsed(text)), mode);
    }
    // Arrays and objects become their JSON text; only the opening bracket is checked here.
    EXPECT_TRUE(to_mode_text(parsed("[1, 2]")).starts_with("["));
    EXPECT_TRUE(to_mode_text(parsed(R"({"a": 1})")).starts_with("{"));
    EXPECT_EQ(mode_field(parsed("{}").as_object()), "");
}

// Characters are counted after JSON unescaping, so a surrogate pair counts as one and each lone
// surrogate as one. The array case is "[" plus fifteen "1, " plus "1]", 48 characters, over the
// limit.
TEST(ProtocolTest, ModeTextOfMoreThan32CharactersFails) {
    auto repeat = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string json;
        bool converts;
    };
    const std::vector<Case> cases = {
        {"\"" + repeat("U", 32) + "\"", true},
        {"\"" + repeat("U", 33) + "\"", false},
        {"\"" + repeat("\\u00e9", 32) + "\"", true},  // characters count, not bytes
        {"\"" + repeat("\\u00e9", 33) + "\"", false},
        {"\"" + repeat("\\ud83d\\ude00", 32) + "\"", true},
        {"\"" + repeat("\\ud800", 33) + "\"", false},
        {"\"USB\\n" + repeat("x", 29) + "\"", false},  // 33 with the line end
        {repeat("9", 32), true},
        {repeat("9", 33), false},
        {"[" + repeat("1, ", 15) + "1]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const json::Value value = parsed(c.json);
        if (c.converts) {
            EXPECT_NO_THROW(to_mode_text(value));
        } else {
            EXPECT_THROW(to_mode_text(value), ProtocolError);
        }
    }
    // Through mode_field the error names the field and gives the actual count.
    const json::Object message = parsed("{\"mode\": \"" + repeat("\\u00e9", 40) + "\"}").as_object();
    try {
        mode_field(message);
        ADD_FAILURE() << "a mode of 40 characters converted";
    } catch (const ProtocolError& e) {
        EXPECT_EQ(std::string(e.what()), "mode: 40 characters, more than 32");
    }
}

TEST(ProtocolTest, RepliesByteForByte) {
    EXPECT_EQ(result_message("qsy_result", true), R"({"type": "qsy_result", "ok": true})");
    EXPECT_EQ(result_message("split_result", false), R"({"type": "split_result", "ok": false})");
    EXPECT_EQ(result_message("freqB_result", true), R"({"type": "freqB_result", "ok": true})");
    EXPECT_EQ(PONG, R"({"type": "pong"})");

    json::Object status;
    status.set("freqHz", 14074000);
    status.set("freqKhz", 14074.0);
    status.set("rigName", "Kenwood (générique)");
    EXPECT_EQ(json::write_wire(json::Value(status_message(status))),
              R"x({"freqHz": 14074000, "freqKhz": 14074.0, "rigName": "Kenwood (g\u00e9n\u00e9rique)", "type": "status"})x");
}

TEST(ProtocolTest, ReadingMessages) {
    auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size()); };
    // Text that is not JSON, and an empty message, give an empty result rather than an error.
    EXPECT_FALSE(read_message(bytes("hello"), false));
    EXPECT_FALSE(read_message(bytes(""), true));
    EXPECT_TRUE(read_message(bytes("[1]"), false)->is_array());
    // Bytes no encoding accepts raise ProtocolError instead of giving an empty result.
    EXPECT_THROW(read_message(bytes(std::string_view("\xff\xfe\x00", 3)), true), ProtocolError);
    // Surrogates in the encoding itself end the connection; a \u escape of one is JSON's business.
    EXPECT_THROW(read_message(bytes(std::string_view("{\0}\0\x00\xD8", 6)), true), ProtocolError);
    EXPECT_THROW(read_message(bytes("[\"\xED\xA0\x80\"]"), true), ProtocolError);
    EXPECT_TRUE(read_message(bytes(R"(["\ud800"])"), true)->is_array());
}

}  // namespace
}  // namespace kovrel::service
