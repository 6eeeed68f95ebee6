#pragma once

// A kit table with its constraints. The kit enforces unique constraints and
// foreign keys itself; check constraints go to the engine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit-core/src/schema/column.h"
#include "kit-core/src/schema/index.h"
#include "kit-core/src/schema/row_validation.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

struct UniqueConstraint {
    std::string name;
    std::vector<std::string> columns;

    friend bool operator==(const UniqueConstraint&, const UniqueConstraint&) = default;
};

enum class OnDeleteAction : uint8_t { Restrict, Cascade, SetNull };

inline constexpr std::array<std::string_view, 3> kOnDeleteActionNames = {"restrict", "cascade",
                                                                         "set_null"};

struct ForeignKey {
    std::string name;
    std::vector<std::string> columns;
    std::string references_table;
    std::vector<std::string> references_columns;
    OnDeleteAction on_delete = OnDeleteAction::Restrict;

    friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

struct CheckConstraint {
    std::string name;
    // Check-expression text.
    std::string expr;

    friend bool operator==(const CheckConstraint&, const CheckConstraint&) = default;
};

struct Table {
    uint32_t id = 0;
    std::string name;
    std::vector<Column> columns;
    std::vector<std::string> primary_key;
    std::vector<Index> indexes;
    std::vector<ForeignKey> foreign_keys;
    std::vector<UniqueConstraint> unique_constraints;
    std::vector<CheckConstraint> check_constraints;

    // The first column of that exact name, or nullptr. A linear walk.
    const Column* column(std::string_view name) const;

    // Nullability, storage type, numeric and length bounds of each column
    // in order; the first broken rule.
    std::optional<ColumnValidationError> validate_row(const platform::json::JsonObject& row) const;
    // validate_row of the row with null appended for every column it lacks,
    // in column order: one walk of the columns fills and checks each. The
    // columns after a broken rule are left unfilled.
    std::optional<ColumnValidationError> fill_and_validate_row(platform::json::JsonObject& row) const;
    // The same walk telling, for a row it accepts, whether every column's
    // member stands at the column's index, as in a row built in column
    // order: a reader of the row can then take each member by its place.
    std::optional<ColumnValidationError> fill_and_validate_row(platform::json::JsonObject& row,
                                                               bool& in_column_order) const;

    // Whether the column is part of the primary key: flagged, or named by
    // the primary_key list.
    bool is_primary_key_column(const Column& column) const;

    friend bool operator==(const Table&, const Table&) = default;
};

namespace name_detail {
template <class U>
inline U load(const char* at) {
    U v;
    std::memcpy(&v, at, sizeof(U));
    return v;
}
// Whether the first and last sizeof(U) bytes of a and b, both `n` long
// with sizeof(U) <= n <= 2 * sizeof(U), agree: together they cover every
// byte, overlapping in the middle when n is short of twice the width.
template <class U>
inline bool same_ends(const char* a, const char* b, std::size_t n) {
    return load<U>(a) == load<U>(b) && load<U>(a + n - sizeof(U)) == load<U>(b + n - sizeof(U));
}
}  // namespace name_detail

// Whether a member's name is `name`. Names are mostly a few bytes: those
// are compared here by two loads a side, without a call to memcmp or a
// loop over their bytes.
inline bool same_name(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n > 16) return a == b;
    if (n >= 8) return name_detail::same_ends<std::uint64_t>(a.data(), b.data(), n);
    if (n >= 4) return name_detail::same_ends<std::uint32_t>(a.data(), b.data(), n);
    if (n >= 2) return name_detail::same_ends<std::uint16_t>(a.data(), b.data(), n);
    return n == 0 || a[0] == b[0];
}

// The row's member for the table's column at index `i`, or nullptr. A row's
// members mostly stand in column order (defaults and missing columns are
// appended in it): the member at the column's place is tried before a
// search. Keys are unique, so it is the one.
inline const platform::json::JsonValue* column_member(const platform::json::JsonObject& row, std::size_t i,
                                                      std::string_view name) {
    const std::vector<platform::json::JsonMember>& members = row.members();
    if (i < members.size() && same_name(members[i].key, name)) return &members[i].value;
    return row.find(name);
}

}  // namespace rerazuder::kit
