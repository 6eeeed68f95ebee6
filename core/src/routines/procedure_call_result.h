#pragma once

// What a call of a stored procedure gives back: the commit epoch the call
// reports, if any, and its output, which mirrors the procedure value that
// produced it: nothing, one cell value, one row, a list of rows, or objects
// and arrays of further outputs.
//
// The document handed to callers is compact JSON:
// {"epoch":7,"output":{"kind":"scalar","value":{"Int64":5}}}, "epoch" left
// out when the call reports none; a "null" output is {"kind":"null"}; a row
// is {"row_id":3,"columns":{"1":<cell>,...}}, "row_id" left out when the row
// has none, its columns in the map's own order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/src/value.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct ProcedureRow {
    std::optional<uint64_t> row_id;
    std::unordered_map<uint16_t, Value> columns;

    friend bool operator==(const ProcedureRow&, const ProcedureRow&) = default;
};

enum class ProcedureCallOutputKind : uint8_t { Null, Scalar, Row, Rows, Object, Array };

inline constexpr std::array<std::string_view, 6> kProcedureCallOutputKindNames = {
    "null", "scalar", "row", "rows", "object", "array"};

struct ProcedureCallOutputEntry;

struct ProcedureCallOutput {
    ProcedureCallOutputKind kind = ProcedureCallOutputKind::Null;
    // Scalar.
    Value scalar;
    // Row.
    ProcedureRow row;
    // Rows.
    std::vector<ProcedureRow> rows;
    // Object: its entries in order; a name may repeat.
    std::vector<ProcedureCallOutputEntry> entries;
    // Array.
    std::vector<ProcedureCallOutput> elements;

    friend bool operator==(const ProcedureCallOutput&, const ProcedureCallOutput&) = default;
};

struct ProcedureCallOutputEntry {
    std::string name;
    ProcedureCallOutput value;

    friend bool operator==(const ProcedureCallOutputEntry&, const ProcedureCallOutputEntry&) = default;
};

struct ProcedureCallResult {
    std::optional<uint64_t> epoch;
    ProcedureCallOutput output;

    friend bool operator==(const ProcedureCallResult&, const ProcedureCallResult&) = default;
};

// Appends the document; non-finite floats inside become null.
void serialize_procedure_call_result(const ProcedureCallResult& result, platform::json::JsonWriter& out);

}  // namespace rerazuder::core
