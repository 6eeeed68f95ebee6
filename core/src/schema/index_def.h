#pragma once

// One secondary index of a table schema.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <ranges>
#include <string_view>

#include "core/src/error.h"
#include "core/src/record_forms.h"
#include "core/src/schema/index_options.h"
#include "core/src/type_id.h"

namespace rerazuder::core {

struct ColumnDef;
class Value;

enum class IndexKind : uint8_t { Bitmap, FmIndex, Ann, LearnedRange, MinHash, Sparse };

// The values a kind's column accepts, beyond its type (row_validation.cpp).
Result<void> check_fm_text_cell(const ColumnDef& column, const Value& value);
Result<void> check_minhash_cell(const ColumnDef& column, const Value& value);
Result<void> check_sparse_cell(const ColumnDef& column, const Value& value);

// What a schema knows of each kind, one row per kind in declaration order:
// schema checks read these, and the kind's index and its row of the index
// registry (core/src/index/) live in the kind's folder.
struct IndexKindFacts {
    IndexKind kind{};
    // The JSON form and the debug text.
    std::string_view name;
    // The column type a representation index needs (a column has at most
    // one representation index); none for a kind that is not one.
    std::optional<TypeKind> representation{};
    // The members of IndexOptions it may carry.
    uint8_t options = 0;
    // Refuses a value its column may not hold; null: every value of the
    // column's type.
    Result<void> (*check_cell)(const ColumnDef& column, const Value& value) = nullptr;
};

inline constexpr std::array<IndexKindFacts, 6> kIndexKindFacts = {{
    {.kind = IndexKind::Bitmap, .name = "Bitmap"},
    {.kind = IndexKind::FmIndex, .name = "FmIndex", .representation = TypeKind::Bytes, .check_cell = check_fm_text_cell},
    {.kind = IndexKind::Ann, .name = "Ann", .representation = TypeKind::Embedding, .options = kAnnOptionsBit},
    {.kind = IndexKind::LearnedRange, .name = "LearnedRange", .options = kLearnedRangeOptionsBit},
    {.kind = IndexKind::MinHash, .name = "MinHash", .representation = TypeKind::Bytes,
     .options = kMinHashOptionsBit, .check_cell = check_minhash_cell},
    {.kind = IndexKind::Sparse, .name = "Sparse", .representation = TypeKind::Bytes, .check_cell = check_sparse_cell},
}};

static_assert(std::ranges::all_of(std::views::iota(std::size_t{0}, kIndexKindFacts.size()),
                                  [](std::size_t i) { return static_cast<std::size_t>(kIndexKindFacts[i].kind) == i; }),
              "the kinds' facts follow the enumeration's order");

inline const IndexKindFacts& index_kind_facts(IndexKind kind) { return kIndexKindFacts[static_cast<std::size_t>(kind)]; }

// The kinds' names, in declaration order: the JSON form and the debug text.
inline constexpr std::array<std::string_view, kIndexKindFacts.size()> kIndexKindNames = [] {
    std::array<std::string_view, kIndexKindFacts.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kIndexKindFacts[i].name;
    return names;
}();

inline std::string_view index_kind_name(IndexKind kind) { return index_kind_facts(kind).name; }

// A column has at most one representation index (FmIndex, Ann, MinHash, Sparse).
inline bool is_representation_index(IndexKind kind) { return index_kind_facts(kind).representation.has_value(); }

struct IndexDef {
    std::string name;
    uint16_t column_id = 0;
    IndexKind kind = IndexKind::Bitmap;
    // Condition of a partial index, carried as text.
    std::optional<std::string> predicate;
    IndexOptions options;

    friend bool operator==(const IndexDef&, const IndexDef&) = default;
};

const MeasuredRecordForms<IndexDef>& record_forms(const IndexDef*);

}  // namespace rerazuder::core
