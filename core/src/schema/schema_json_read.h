#pragma once

// The JSON form of the schema records, read from a parsed document tree by
// their descriptions (schema_record_forms.cpp; check expressions in
// check_expr_json_read.cpp).
// The same readers serve text (see schema_json_text.h), where a few rules
// differ. How null is named in messages follows the node's wording: the
// catalog reads with "unit value", other callers with "null".

#include "core/src/schema/schema.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

json::ReadResult<ColumnFlags> read_column_flags(json::Node node);
json::ReadResult<DefaultExpr> read_default_expr(json::Node node);
json::ReadResult<EmbeddingSource> read_embedding_source(json::Node node);
json::ReadResult<ColumnDef> read_column_def(json::Node node);
json::ReadResult<AnnQuantization> read_ann_quantization(json::Node node);
json::ReadResult<ProductQuantizerOptions> read_product_options(json::Node node);
json::ReadResult<IndexDef> read_index_def(json::Node node);
json::ReadResult<CheckExpr> read_check_expr(json::Node node);
json::ReadResult<UniqueConstraint> read_unique_constraint(json::Node node);
json::ReadResult<FkAction> read_fk_action(json::Node node);
json::ReadResult<ForeignKey> read_foreign_key(json::Node node);
json::ReadResult<CheckConstraint> read_check_constraint(json::Node node);
json::ReadResult<TableConstraints> read_table_constraints(json::Node node);
json::ReadResult<Schema> read_schema(json::Node node);

}  // namespace rerazuder::core
