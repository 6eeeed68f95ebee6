#pragma once

// The value expression of a stored procedure: a constant, a parameter of the
// call, the output of an earlier step, or an object or array built from
// further procedure values. Values own their elements, so they nest to any
// depth and copy deeply.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/value.h"

namespace rerazuder::core {

enum class ProcedureValueKind : uint8_t { Literal, Param, StepRows, StepRow, StepScalar, Object, Array };

inline constexpr std::array<std::string_view, 7> kProcedureValueKindNames = {
    "literal", "param", "step_rows", "step_row", "step_scalar", "object", "array"};

struct ProcedureObjectEntry;

struct ProcedureValue {
    ProcedureValueKind kind = ProcedureValueKind::Literal;
    // Literal.
    Value literal;
    // Param: the parameter's name. StepRows, StepRow, StepScalar: the id of
    // the step whose output is taken as rows, one row or one scalar.
    std::string reference;
    // Object: its entries in the order given; a name may repeat.
    std::vector<ProcedureObjectEntry> entries;
    // Array.
    std::vector<ProcedureValue> elements;

    static ProcedureValue literal_of(Value value);
    static ProcedureValue param(std::string name);
    // kind: StepRows, StepRow or StepScalar.
    static ProcedureValue step_output(ProcedureValueKind kind, std::string step_id);
    static ProcedureValue object(std::vector<ProcedureObjectEntry> entries);
    static ProcedureValue array(std::vector<ProcedureValue> elements);

    friend bool operator==(const ProcedureValue&, const ProcedureValue&) = default;
};

struct ProcedureObjectEntry {
    std::string name;
    ProcedureValue value;

    friend bool operator==(const ProcedureObjectEntry&, const ProcedureObjectEntry&) = default;
};

}  // namespace rerazuder::core
