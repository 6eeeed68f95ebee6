#pragma once

// The values our function bodies compute over: the five storage classes a
// value has while SQLite carries it. A body reads its arguments as borrowed
// `SqlArg` views (the adapter hands SQLite's bytes over uncopied for the
// call) and returns an owned `SqlValue`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/include/codec.h"

namespace rerazuder::query::functions {

enum class SqlKind : std::uint8_t { Null, Int64, Float64, Text, Blob };

// A Decimal128 while SQLite carries it: a BLOB of the unscaled value, 16
// bytes big-endian with the sign bit flipped, so that byte order is numeric
// order. Nullopt for any other length.
std::string decimal_blob(platform::int128 unscaled);
std::optional<platform::int128> decimal_from_blob(std::string_view bytes);

// The storage class's name as SQLite reports it: "NULL", "INTEGER", "REAL",
// "TEXT", "BLOB".
std::string_view storage_class_name(SqlKind kind);

// A borrowed argument: text and blob bytes belong to the caller and live for
// the call only. Text bytes are not guaranteed to be valid UTF-8.
class SqlArg {
public:
    constexpr SqlArg() = default;
    static constexpr SqlArg null() { return SqlArg(); }
    static constexpr SqlArg int64(std::int64_t v) { return SqlArg(SqlKind::Int64, v, 0.0, {}); }
    static constexpr SqlArg float64(double v) { return SqlArg(SqlKind::Float64, 0, v, {}); }
    static constexpr SqlArg text(std::string_view v) { return SqlArg(SqlKind::Text, 0, 0.0, v); }
    static constexpr SqlArg blob(std::string_view v) { return SqlArg(SqlKind::Blob, 0, 0.0, v); }

    constexpr SqlKind kind() const { return kind_; }
    constexpr bool is_null() const { return kind_ == SqlKind::Null; }
    // Each accessor is for its own kind only.
    constexpr std::int64_t int64() const { return int_; }
    constexpr double float64() const { return float_; }
    constexpr std::string_view bytes() const { return bytes_; }

private:
    constexpr SqlArg(SqlKind kind, std::int64_t i, double f, std::string_view b)
        : kind_(kind), int_(i), float_(f), bytes_(b) {}

    SqlKind kind_ = SqlKind::Null;
    std::int64_t int_ = 0;
    double float_ = 0.0;
    std::string_view bytes_;
};

// An owned value: what a body returns and what an aggregate keeps.
class SqlValue {
public:
    SqlValue() = default;
    static SqlValue null() { return SqlValue(); }
    static SqlValue int64(std::int64_t v) { return SqlValue(Storage(std::in_place_index<1>, v)); }
    static SqlValue float64(double v) { return SqlValue(Storage(std::in_place_index<2>, v)); }
    static SqlValue text(std::string v) { return SqlValue(Storage(std::in_place_index<3>, std::move(v))); }
    static SqlValue blob(std::string v) { return SqlValue(Storage(std::in_place_index<4>, std::move(v))); }
    // An owned copy of a borrowed argument.
    static SqlValue of(const SqlArg& arg);

    SqlKind kind() const { return static_cast<SqlKind>(value_.index()); }
    bool is_null() const { return kind() == SqlKind::Null; }
    std::int64_t int64() const { return std::get<1>(value_); }
    double float64() const { return std::get<2>(value_); }
    // Text or blob bytes.
    std::string_view bytes() const {
        return kind() == SqlKind::Text ? std::string_view(std::get<3>(value_)) : std::string_view(std::get<4>(value_));
    }
    // A borrowed view, valid while this value lives unchanged.
    SqlArg view() const;

    friend bool operator==(const SqlValue&, const SqlValue&) = default;

private:
    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, std::string>;
    explicit SqlValue(Storage value) : value_(std::move(value)) {}

    Storage value_;
};

// Debug text for tests and messages of our own: NULL, 5, 2.5 (shortest
// digits), 'text', x'0aff'.
std::string debug_text(const SqlValue& value);

}  // namespace rerazuder::query::functions
