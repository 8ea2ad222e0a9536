#pragma once

// What the fuzz targets share: a finding stops the run, and JSON values compare with NaN equal to
// itself (the writer writes it, the reader reads it back).

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kovrel/base/json.hpp"

namespace kovrel::fuzz {

// Reports a broken property and aborts, so that libFuzzer keeps the input that showed it.
[[noreturn]] inline void fail(std::string_view what) {
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline void check(bool holds, std::string_view what) {
    if (!holds) fail(what);
}

// Equal in kind, order and value; doubles compare by their bits, so 0.0 and -0.0 differ and a NaN
// matches a NaN.
inline bool same(const json::Value& a, const json::Value& b) {
    if (a.storage().index() != b.storage().index()) return false;
    if (a.is_double()) {
        const double x = a.as_double(), y = b.as_double();
        return (x != x && y != y) || std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    }
    if (a.is_array()) {
        const auto &x = a.as_array(), &y = b.as_array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i])) return false;
        return true;
    }
    if (a.is_object()) {
        const auto &x = a.as_object(), &y = b.as_object();
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->name != j->name || !same(i->value, j->value)) return false;
        return true;
    }
    return a == b;
}

// Pure ASCII on one line, as every message to a client must be.
inline bool one_ascii_line(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

}  // namespace kovrel::fuzz
