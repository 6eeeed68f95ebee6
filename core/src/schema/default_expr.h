#pragma once

// A column default: a fixed value, the current time or a fresh UUID.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/value.h"

namespace rerazuder::core {

enum class DefaultKind : uint8_t { Static, Now, Uuid };

// The kinds' names, in declaration order: the JSON form and the debug text.
inline constexpr std::array<std::string_view, 3> kDefaultKindNames = {"Static", "Now", "Uuid"};

class DefaultExpr {
public:
    static DefaultExpr static_value(Value value) { return DefaultExpr(std::move(value)); }
    static DefaultExpr now() { return DefaultExpr(DefaultKind::Now); }
    static DefaultExpr uuid() { return DefaultExpr(DefaultKind::Uuid); }

    DefaultKind kind() const { return kind_; }
    // Precondition: kind() == Static.
    const Value& value() const { return value_; }

    friend bool operator==(const DefaultExpr&, const DefaultExpr&) = default;

    // "Static(Int64(7))", "Now", "Uuid".
    std::string debug() const;

private:
    explicit DefaultExpr(Value value) : kind_(DefaultKind::Static), value_(std::move(value)) {}
    explicit DefaultExpr(DefaultKind kind) : kind_(kind) {}

    DefaultKind kind_;
    Value value_;
};

}  // namespace rerazuder::core
