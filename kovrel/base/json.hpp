#pragma once

// Kovrel's own JSON codec. Texts are held as UTF-8; a lone surrogate that arrived as a \u escape is
// kept in the generalised (WTF-8) form so that it writes back as the same escape.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kovrel::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// An integer as read, in canonical decimal digits ("-" for negatives, no leading zeros, "-0" is "0"),
// so that integers of any length pass through unchanged.
struct Integer {
    std::string digits;

    static Integer from(std::int64_t value);
    // The value when it fits in 64 signed bits.
    std::optional<std::int64_t> to_int64() const;
    friend bool operator==(const Integer&, const Integer&) = default;
};

// An object whose members keep their order. A name occurs at most once.
class Object {
public:
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    Object() = default;
    // Defined below Member, like the members that need it complete (some compilers instantiate
    // std::vector's constexpr members eagerly).
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    // An object of these members in their order; a repeated name keeps the first one's place and the
    // last one's value, as set() would. Linear time, also for many members.
    static Object from_members(std::vector<Member> members);

    // Sets a member: in its place when the name exists, appended otherwise.
    void set(std::string name, Value value);
    Value* find(std::string_view name);
    const Value* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    std::size_t size() const;
    bool empty() const;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    friend bool operator==(const Object&, const Object&);

private:
    std::vector<Member> _members;
};

class Value {
public:
    using Storage = std::variant<std::nullptr_t, bool, Integer, double, std::string, Array, Object>;

    Value() : _v(nullptr) {}
    Value(std::nullptr_t) : _v(nullptr) {}
    Value(bool b) : _v(b) {}
    Value(Integer i) : _v(std::move(i)) {}
    Value(std::int64_t i) : _v(Integer::from(i)) {}
    Value(int i) : _v(Integer::from(i)) {}
    Value(double d) : _v(d) {}
    Value(std::string s) : _v(std::move(s)) {}
    Value(std::string_view s) : _v(std::string(s)) {}
    Value(const char* s) : _v(std::string(s)) {}
    Value(Array a) : _v(std::move(a)) {}
    Value(Object o) : _v(std::move(o)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(_v); }
    bool is_bool() const { return std::holds_alternative<bool>(_v); }
    bool is_integer() const { return std::holds_alternative<Integer>(_v); }
    bool is_double() const { return std::holds_alternative<double>(_v); }
    bool is_string() const { return std::holds_alternative<std::string>(_v); }
    bool is_array() const { return std::holds_alternative<Array>(_v); }
    bool is_object() const { return std::holds_alternative<Object>(_v); }

    // Accessors for a known kind; std::bad_variant_access otherwise.
    bool as_bool() const { return std::get<bool>(_v); }
    const Integer& as_integer() const { return std::get<Integer>(_v); }
    double as_double() const { return std::get<double>(_v); }
    const std::string& as_string() const { return std::get<std::string>(_v); }
    const Array& as_array() const { return std::get<Array>(_v); }
    Array& as_array() { return std::get<Array>(_v); }
    const Object& as_object() const { return std::get<Object>(_v); }
    Object& as_object() { return std::get<Object>(_v); }

    const Storage& storage() const { return _v; }
    friend bool operator==(const Value&, const Value&) = default;

private:
    Storage _v;
};

struct Member {
    std::string name;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const { return _members.size(); }
inline bool Object::empty() const { return _members.empty(); }
inline Object::iterator Object::begin() { return _members.begin(); }
inline Object::iterator Object::end() { return _members.end(); }
inline Object::const_iterator Object::begin() const { return _members.begin(); }
inline Object::const_iterator Object::end() const { return _members.end(); }

// Deeper nesting than this is not read: the text counts as not JSON.
inline constexpr int MAX_DEPTH = 512;

// Reads one JSON text (RFC 8259 plus NaN, Infinity and -Infinity; the last of repeated member names
// wins, in the place of the first; numbers without fraction or exponent are integers; a number beyond
// the double range reads as infinity). White space may surround the value; anything else, a leading
// U+FEFF included, makes the text not JSON: the result is then empty.
std::optional<Value> parse(std::string_view text);

// Decodes a binary message to UTF-8: UTF-32/UTF-16 by byte-order mark, UTF-8 with its mark skipped,
// otherwise by the zero-byte pattern of the first four bytes (RFC 4627 section 3), else UTF-8.
// Empty when the bytes are not valid in the encoding so found, surrogates outside a UTF-16 pair
// included (a \u escape of one is JSON's business, not the encoding's).
std::optional<std::string> decode_binary(std::span<const unsigned char> bytes);

// One line, ", " between members and ": " after names, pure ASCII.
std::string write_wire(const Value& value);

// The configuration layout: 2-space indentation, "{}" and "[]" for empty containers, pure ASCII,
// `eol` between lines and none after the last.
std::string write_config(const Value& value, std::string_view eol);

// A double as the wire writer writes it: shortest round-trip digits, ".0" for whole values,
// exponent form below 1e-4 and from 1e16 (NaN and the infinities as NaN, Infinity, -Infinity).
std::string format_double(double value);

}  // namespace kovrel::json
