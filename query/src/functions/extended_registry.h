#pragma once

// The registry of the extended scalar functions: for each of the 98 kinds
// its SQL name, its one alias (15 have one), its argument signature, its
// volatility and its declared-type rule. The function table turns every
// entry whose body exists into a row under "rz$<name>"; PRAGMA
// function_list reads `extended_function_names`. Rows are constant data.

#include <cstddef>
#include <span>
#include <string_view>

#include "query/src/functions/extended_kind.h"
#include "query/src/functions/function_table.h"

namespace rerazuder::query::functions {

// What a call may pass: nothing; one or more of any types; or either.
// How many a function reads is its body's business.
enum class ExtendedSignature : std::uint8_t { None, OneOrMore, ZeroOrMore };

struct ExtendedEntry {
    ExtendedFunctionKind kind{};
    std::string_view name{};
    std::string_view internal_name{};
    // Empty when the function has none.
    std::string_view alias{};
    ExtendedSignature signature = ExtendedSignature::OneOrMore;
    Volatility volatility = Volatility::Immutable;
    ReturnRule return_rule = ReturnRule::Fixed;
    TypeCode fixed_type = TypeCode::Null;

    // The alias as the function table's list (a view into this entry).
    std::span<const std::string_view> aliases() const { return {&alias, alias.empty() ? 0U : 1U}; }
};

// The 98 entries; entry i has kind i.
std::span<const ExtendedEntry> extended_registry();
const ExtendedEntry& extended_entry(ExtendedFunctionKind kind);

// The call-count rule of a signature and its refusal text (one "{}" for the
// name as written).
Arity signature_arity(ExtendedSignature signature);
std::string_view signature_refusal(ExtendedSignature signature);

// The 116 names PRAGMA function_list reports for the set, in their own
// order: every name and alias but the two scalar max/min targets, and the
// five table functions.
std::span<const std::string_view> extended_function_names();

}  // namespace rerazuder::query::functions
