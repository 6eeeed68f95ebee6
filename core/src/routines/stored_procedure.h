#pragma once

// A stored procedure as the catalog keeps it: its parameters, whether its
// steps may write, its body of steps with the value a call returns, and its
// bookkeeping.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/routines/procedure_step.h"
#include "core/src/routines/procedure_value.h"
#include "core/src/type_id.h"
#include "core/src/value.h"

namespace rerazuder::core {

enum class ProcedureMode : uint8_t { ReadOnly, ReadWrite };

inline constexpr std::array<std::string_view, 2> kProcedureModeNames = {"read_only", "read_write"};

struct ProcedureParam {
    std::string name;
    TypeId ty{TypeKind::Bool};
    bool nullable = false;
    // None when the parameter has no default; a default may be the null value.
    std::optional<Value> default_value;

    friend bool operator==(const ProcedureParam&, const ProcedureParam&) = default;
};

struct ProcedureBody {
    std::vector<ProcedureStep> steps;
    ProcedureValue return_value;

    friend bool operator==(const ProcedureBody&, const ProcedureBody&) = default;
};

struct StoredProcedure {
    std::string name;
    uint64_t version = 0;
    ProcedureMode mode = ProcedureMode::ReadOnly;
    std::vector<ProcedureParam> params;
    ProcedureBody body;
    // 64 lowercase hexadecimal digits when the system computed it.
    std::string checksum;
    uint64_t created_epoch = 0;
    uint64_t updated_epoch = 0;

    friend bool operator==(const StoredProcedure&, const StoredProcedure&) = default;
};

}  // namespace rerazuder::core
