#pragma once

// One secondary index of a table schema.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/record_forms.h"
#include "core/src/schema/index_options.h"

namespace rerazuder::core {

enum class IndexKind : uint8_t { Bitmap, FmIndex, Ann, LearnedRange, MinHash, Sparse };

// The kinds' names, in declaration order: the JSON form and the debug text.
inline constexpr std::array<std::string_view, 6> kIndexKindNames = {"Bitmap",       "FmIndex", "Ann",
                                                                    "LearnedRange", "MinHash", "Sparse"};

inline std::string_view index_kind_name(IndexKind kind) { return kIndexKindNames[static_cast<std::size_t>(kind)]; }

// FmIndex, Ann, MinHash and Sparse: a column has at most one of them.
bool is_representation_index(IndexKind kind);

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
