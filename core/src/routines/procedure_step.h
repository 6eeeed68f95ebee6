#pragma once

// The steps of a stored procedure's body, with the conditions that select
// rows for a query step and the cells that assign columns of a written row.
// Each step carries an id by which later values refer to its output. Whether
// ids are unique and names resolve is judged by the procedure checks, not by
// these records.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/routines/procedure_value.h"

namespace rerazuder::core {

enum class ProcedureConditionKind : uint8_t {
    Pk,
    BitmapEq,
    BitmapIn,
    Range,
    RangeF64,
    IsNull,
    IsNotNull,
    FmContains,
};

inline constexpr std::array<std::string_view, 8> kProcedureConditionKindNames = {
    "pk", "bitmap_eq", "bitmap_in", "range", "range_f64", "is_null", "is_not_null", "fm_contains"};

// Each kind uses the fields named beside them.
struct ProcedureCondition {
    ProcedureConditionKind kind = ProcedureConditionKind::Pk;
    // Every kind but Pk.
    uint16_t column_id = 0;
    // Pk, BitmapEq.
    ProcedureValue value;
    // BitmapIn.
    std::vector<ProcedureValue> values;
    // Range, RangeF64.
    ProcedureValue lo;
    ProcedureValue hi;
    // RangeF64: whether each bound is included.
    bool lo_inclusive = false;
    bool hi_inclusive = false;
    // FmContains.
    ProcedureValue pattern;

    friend bool operator==(const ProcedureCondition&, const ProcedureCondition&) = default;
};

struct ProcedureCell {
    uint16_t column_id = 0;
    ProcedureValue value;

    friend bool operator==(const ProcedureCell&, const ProcedureCell&) = default;
};

enum class ProcedureStepKind : uint8_t { NativeQuery, Put, Upsert, DeleteByPk, DeleteRows, SqlQuery };

inline constexpr std::array<std::string_view, 6> kProcedureStepKindNames = {
    "native_query", "put", "upsert", "delete_by_pk", "delete_rows", "sql_query"};

// Each kind uses the fields named beside them.
struct ProcedureStep {
    ProcedureStepKind kind = ProcedureStepKind::NativeQuery;
    // Every kind.
    std::string id;
    // Every kind but SqlQuery.
    std::string table;
    // SqlQuery.
    std::string sql;
    std::vector<ProcedureValue> params;
    // NativeQuery. An empty projection differs from none.
    std::vector<ProcedureCondition> conditions;
    std::optional<std::vector<uint16_t>> projection;
    std::optional<uint64_t> limit;
    // Put, Upsert. An empty update_cells differs from none.
    std::vector<ProcedureCell> cells;
    std::optional<std::vector<ProcedureCell>> update_cells;
    bool returning = false;
    // DeleteByPk.
    ProcedureValue pk;
    // DeleteRows.
    ProcedureValue row_ids;

    friend bool operator==(const ProcedureStep&, const ProcedureStep&) = default;
};

}  // namespace rerazuder::core
