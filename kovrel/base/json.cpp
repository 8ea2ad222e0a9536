/*
 * Out-of-line parts of the JSON value types. Integer's digit text converts to and from int64, and
 * the Object operations keep member names unique and in order. The reader builds each object
 * through from_members, and set applies the same rule to one member.
 */
#include "kovrel/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_map>

namespace kovrel::json {

Integer Integer::from(std::int64_t value) { return Integer{std::to_string(value)}; }

// from_chars rejects values beyond int64 and stops at any other character, so
// "9223372036854775808" or "12a" gives none.
std::optional<std::int64_t> Integer::to_int64() const {
    std::int64_t value = 0;
    const char* first = digits.data();
    const char* last = first + digits.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last || digits.empty()) return std::nullopt;
    return value;
}

Object Object::from_members(std::vector<Member> members) {
    // Each distinct name gets a slot in first-seen order; the slot takes the last value given.
    std::unordered_map<std::string_view, std::size_t> slot_of;
    slot_of.reserve(members.size());
    std::vector<std::size_t> first;
    std::vector<std::size_t> last;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto [it, added] = slot_of.try_emplace(members[i].name, first.size());
        if (added) {
            first.push_back(i);
            last.push_back(i);
        } else {
            last[it->second] = i;
        }
    }
    Object object;
    object._members.reserve(first.size());
    for (std::size_t slot = 0; slot < first.size(); ++slot)
        object._members.push_back(Member{std::move(members[first[slot]].name), std::move(members[last[slot]].value)});
    return object;
}

void Object::set(std::string name, Value value) {
    if (Value* existing = find(name)) {
        *existing = std::move(value);
        return;
    }
    _members.push_back(Member{std::move(name), std::move(value)});
}

Value* Object::find(std::string_view name) {
    const auto it = std::find_if(_members.begin(), _members.end(), [&](const Member& m) { return m.name == name; });
    return it == _members.end() ? nullptr : &it->value;
}

const Value* Object::find(std::string_view name) const {
    const auto it = std::find_if(_members.begin(), _members.end(), [&](const Member& m) { return m.name == name; });
    return it == _members.end() ? nullptr : &it->value;
}

// Member order counts: the same members in another order compare unequal.
bool operator==(const Object& a, const Object& b) { return a._members == b._members; }

}  // namespace kovrel::json
