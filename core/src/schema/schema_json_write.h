#pragma once

// The JSON form of the schema records, written. Keys follow field order;
// optional fields marked so are left out when absent. The same writer serves
// compact text, indented text (the table's schema file) and document trees.

#include <string>

#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "platform/src/json/json_value.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::core {

void write_json(platform::json::JsonWriter& out, const ColumnFlags& flags);
void write_json(platform::json::JsonWriter& out, const DefaultExpr& def);
void write_json(platform::json::JsonWriter& out, const GeneratedEmbeddingSpec& spec);
void write_json(platform::json::JsonWriter& out, const EmbeddingSource& source);
void write_json(platform::json::JsonWriter& out, const ColumnDef& column);
void write_json(platform::json::JsonWriter& out, const AnnQuantization& quantization);
void write_json(platform::json::JsonWriter& out, const DiskAnnOptions& options);
void write_json(platform::json::JsonWriter& out, const IvfOptions& options);
void write_json(platform::json::JsonWriter& out, const ProductQuantizerOptions& options);
void write_json(platform::json::JsonWriter& out, const AnnOptions& options);
void write_json(platform::json::JsonWriter& out, const MinHashOptions& options);
void write_json(platform::json::JsonWriter& out, const LearnedRangeOptions& options);
void write_json(platform::json::JsonWriter& out, const IndexOptions& options);
void write_json(platform::json::JsonWriter& out, const IndexDef& index);
void write_json(platform::json::JsonWriter& out, const CheckExpr& expr);
void write_json(platform::json::JsonWriter& out, const UniqueConstraint& unique);
void write_json(platform::json::JsonWriter& out, const ForeignKey& key);
void write_json(platform::json::JsonWriter& out, const CheckConstraint& check);
void write_json(platform::json::JsonWriter& out, const TableConstraints& constraints);
void write_json(platform::json::JsonWriter& out, const Schema& schema);

// Compact text of any record above.
template <class T>
std::string to_compact_json(const T& record) {
    std::string out;
    platform::json::JsonWriter writer(out);
    write_json(writer, record);
    return out;
}

// Indented text, two spaces a level, as the table's schema file holds it.
std::string schema_to_pretty_json(const Schema& schema);

// The schema as a document tree for embedding in a larger document. Fails
// only for a schema that validation refuses (one nested past what the reader
// accepts).
Result<platform::json::JsonValue> schema_to_json_value(const Schema& schema);

}  // namespace rerazuder::core
