#pragma once

// One column of a table schema.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/record_forms.h"
#include "core/src/schema/column_flags.h"
#include "core/src/schema/default_expr.h"
#include "core/src/schema/embedding_source.h"
#include "core/src/type_id.h"

namespace rerazuder::core {

// Ids above this are reserved and never name a column of a valid schema.
inline constexpr uint16_t kMaxColumnId = 0xFFFB;

struct ColumnDef {
    uint16_t id = 0;
    std::string name;
    TypeId ty{TypeKind::Bool};
    ColumnFlags flags;
    std::optional<DefaultExpr> default_value;
    // Only an Embedding column may carry one.
    std::optional<EmbeddingSource> embedding_source;

    friend bool operator==(const ColumnDef&, const ColumnDef&) = default;
};

// "ColumnDef { id: 1, name: \"a\", ty: Int64, flags: ColumnFlags { bits: 0 },
// default_value: None, embedding_source: None }".
const MeasuredRecordForms<ColumnDef>& record_forms(const ColumnDef*);

}  // namespace rerazuder::core
