#include "core/src/index/index_maintenance.h"

#include <algorithm>
#include <utility>

#include "core/src/embedding/ann_admission.h"
#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/encryption/order_preserving.h"
#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/unicode_text.h"

namespace rerazuder::core::index {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The column the text before `suffix` names, when the text ends in it.
std::optional<uint16_t> named_column(std::string_view lowered, std::string_view suffix, const ColumnNameMap& names) {
    if (!lowered.ends_with(suffix)) return std::nullopt;
    const std::string_view name = trim_unicode_whitespace(lowered.substr(0, lowered.size() - suffix.size()));
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

bool any_predicate(const Schema& schema) {
    return std::any_of(schema.indexes.begin(), schema.indexes.end(),
                       [](const IndexDef& definition) { return definition.predicate.has_value(); });
}

bool passes(const RowIndexing& context, const IndexDef& definition, const Row& row) {
    return !definition.predicate || partial_index_predicate_matches(*definition.predicate, row.columns, context.names);
}

Row keyed(const RowIndexing& context, const Row& row) {
    return context.keys != nullptr ? encrypted_index_key(*context.keys, row) : row;
}

void remove_bitmap_postings(const Schema& schema, TableIndexes& indexes, const Row& keyed_row) {
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind != IndexKind::Bitmap) continue;
        auto index = indexes.bitmap.find(definition.column_id);
        auto cell = keyed_row.columns.find(definition.column_id);
        if (index == indexes.bitmap.end() || cell == keyed_row.columns.end()) continue;
        index->second.remove(value_key_bytes(cell->second), keyed_row.row_id.value);
    }
}

}  // namespace

ColumnNameMap column_name_map(const Schema& schema) {
    ColumnNameMap names;
    for (const ColumnDef& column : schema.columns) names.try_emplace(column.name, column.id);
    return names;
}

bool partial_index_predicate_matches(std::string_view predicate, const ColumnMap& cells, const ColumnNameMap& names) {
    const std::string_view trimmed = trim_unicode_whitespace(predicate);
    if (trimmed.empty()) return true;
    const std::string lowered = ascii_lower(trimmed);
    auto cell_is_null = [&](uint16_t column_id) {
        auto cell = cells.find(column_id);
        return cell == cells.end() || cell->second.is_null();
    };
    if (auto column = named_column(lowered, " is not null", names)) return !cell_is_null(*column);
    if (auto column = named_column(lowered, " is null", names)) return cell_is_null(*column);
    return true;
}

Row encrypted_index_key(const ColumnKeyMap& keys, const Row& row) {
    Row out = row;
    if (keys.empty() || out.columns.empty()) return out;
    for (const auto& [column_id, entry] : keys) {
        if (entry.scheme != kColumnKeySchemeEquality) continue;
        auto cell = out.columns.find(column_id);
        if (cell == out.columns.end()) continue;
        const EqualityToken token = equality_token(entry.key.view(), value_key_bytes(cell->second));
        cell->second = Value::bytes({token.begin(), token.end()});
    }
    return out;
}

void index_insert_row(const IndexDef& definition, const Row& row, TableIndexes& indexes) {
    auto cell = row.columns.find(definition.column_id);
    if (cell == row.columns.end()) return;
    const Value& value = cell->second;
    const uint64_t row_id = row.row_id.value;
    switch (definition.kind) {
        case IndexKind::Bitmap:
            if (auto index = indexes.bitmap.find(definition.column_id); index != indexes.bitmap.end()) {
                index->second.insert(value_key_bytes(value), row_id);
            }
            return;
        case IndexKind::MinHash:
            if (auto index = indexes.minhash.find(definition.column_id);
                index != indexes.minhash.end() && value.kind() == ValueKind::Bytes) {
                (void)index->second.insert_cell(row_id, value.as_bytes());
            }
            return;
        // ---- ANN maintenance: the index never loses a vector, so an update
        // files the new version's vector beside the old ones and a delete
        // leaves them; searches check their candidates against live rows. ----
        case IndexKind::Ann:
            if (auto index = indexes.ann.find(definition.column_id); index != indexes.ann.end()) {
                // The first Ready generated value binds its identity.
                if (const EmbeddingProviderRef* identity = identity_to_bind(index->second.semantic_identity(), value)) {
                    index->second.set_semantic_identity(*identity);
                }
                ann_index_cell(index->second, value, row_id);
            }
            return;
        case IndexKind::LearnedRange:
            // Built whole from the table's run; nothing per row.
            return;
        // ---- FM and sparse maintenance: Bytes cells only; a sparse cell that
        // does not decode leaves the row out of that index. ----
        case IndexKind::FmIndex:
            if (auto index = indexes.fm.find(definition.column_id);
                index != indexes.fm.end() && value.kind() == ValueKind::Bytes) {
                index->second.insert(value.as_bytes(), row_id);
            }
            return;
        case IndexKind::Sparse:
            if (auto index = indexes.sparse.find(definition.column_id);
                index != indexes.sparse.end() && value.kind() == ValueKind::Bytes) {
                if (auto vector = decode_sparse_vector(value.as_bytes())) index->second.insert(row_id, *vector);
            }
            return;
    }
}

RowIndexing::RowIndexing(const Schema& schema, const ColumnKeyMap* keys)
    : schema(schema), keys(keys != nullptr && !keys->empty() ? keys : nullptr), names(column_name_map(schema)) {}

void index_new_row(const RowIndexing& context, TableIndexes& indexes, const Row& row) {
    const Row indexed = keyed(context, row);
    for (const IndexDef& definition : context.schema.indexes) {
        if (passes(context, definition, row)) index_insert_row(definition, indexed, indexes);
    }
}

void index_replacing_row(const RowIndexing& context, TableIndexes& indexes, const Row& previous, const Row& row) {
    const Row old_indexed = keyed(context, previous);
    if (any_predicate(context.schema)) {
        remove_bitmap_postings(context.schema, indexes, old_indexed);
        index_new_row(context, indexes, row);
        return;
    }
    const Row indexed = keyed(context, row);
    bitmap_index_update_row(context.schema.indexes, indexes.bitmap, old_indexed, indexed);
    for (const IndexDef& definition : context.schema.indexes) {
        if (definition.kind != IndexKind::Bitmap) index_insert_row(definition, indexed, indexes);
    }
}

void unindex_deleted_row(const RowIndexing& context, TableIndexes& indexes, const Row& previous) {
    remove_bitmap_postings(context.schema, indexes, keyed(context, previous));
}

}  // namespace rerazuder::core::index
