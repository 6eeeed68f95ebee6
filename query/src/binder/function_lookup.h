#pragma once

// The binder's one question to the function table: what does a call by this
// name reach. Everything the binder and translator need of a row is copied
// into FunctionInfo, so the table's representation stays behind this file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "query/src/functions/function_table.h"
#include "query/src/plan/data_type.h"
#include "query/src/plan/ir.h"

namespace rerazuder::query::binder {

// The rules the binder checks arguments by; the extended functions' own
// rules (Extended) take any arguments.
enum class ReturnRule : std::uint8_t { Fixed, FirstArgument, Sum, Arithmetic, CastTarget, Extended };

struct FunctionInfo {
    std::string name;      // lower case
    std::string internal;  // what the text calls
    plan::FunctionKind kind = plan::FunctionKind::Scalar;
    bool ours = true;  // ours get the leading type constant; SQLite's keep its name
    std::size_t min_args = 0;
    std::size_t max_args = 0;  // kUnbounded: no maximum
    // Without the count given; the binder's refusal names it.
    std::string arity_refusal;
    ReturnRule return_rule = ReturnRule::Fixed;
    plan::DataType fixed_type;
    plan::Volatility volatility = plan::Volatility::Immutable;
    std::uint64_t literal_only = 0;
    bool ordered_input = false;
    bool numeric_arguments = false;
    const functions::FunctionRow* row = nullptr;

    static constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
};

// The row a call by `name` reaches (ASCII case ignored); none: "function {}
// not found".
std::optional<FunctionInfo> lookup_function(std::string_view name);

// Whether the function table registers a body under `internal_name`.
bool internal_function_exists(std::string_view internal_name);

// The internal names of the operators and constructs the translator spells
// as calls.
namespace internal {
using namespace functions::internal_names;
}  // namespace internal

}  // namespace rerazuder::query::binder
