#pragma once

// The unique, foreign-key and check constraints a table schema carries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/record_forms.h"
#include "core/src/schema/check_expr.h"

namespace rerazuder::core {

struct UniqueConstraint {
    uint16_t id = 0;
    std::string name;
    std::vector<uint16_t> columns;

    friend bool operator==(const UniqueConstraint&, const UniqueConstraint&) = default;
};

const MeasuredRecordForms<UniqueConstraint>& record_forms(const UniqueConstraint*);

enum class FkAction : uint8_t { Restrict, Cascade, SetNull };

// The actions' names, in declaration order: the JSON form and the debug text.
inline constexpr std::array<std::string_view, 3> kFkActionNames = {"Restrict", "Cascade", "SetNull"};

inline std::string_view fk_action_name(FkAction action) { return kFkActionNames[static_cast<std::size_t>(action)]; }

struct ForeignKey {
    uint16_t id = 0;
    std::string name;
    std::vector<uint16_t> columns;
    std::string ref_table;
    std::vector<uint16_t> ref_columns;
    FkAction on_delete = FkAction::Restrict;
    FkAction on_update = FkAction::Restrict;

    friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

const MeasuredRecordForms<ForeignKey>& record_forms(const ForeignKey*);

struct CheckConstraint {
    uint16_t id = 0;
    std::string name;
    CheckExpr expr;

    friend bool operator==(const CheckConstraint&, const CheckConstraint&) = default;
};

const MeasuredRecordForms<CheckConstraint>& record_forms(const CheckConstraint*);

struct TableConstraints {
    std::vector<UniqueConstraint> uniques;
    std::vector<ForeignKey> foreign_keys;
    std::vector<CheckConstraint> checks;

    bool empty() const { return uniques.empty() && foreign_keys.empty() && checks.empty(); }

    friend bool operator==(const TableConstraints&, const TableConstraints&) = default;
};

const MeasuredRecordForms<TableConstraints>& record_forms(const TableConstraints*);

}  // namespace rerazuder::core
