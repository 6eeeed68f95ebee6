#include "core/src/index/index_maintenance.h"

#include <algorithm>
#include <utility>

#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/encryption/order_preserving.h"
#include "core/src/index/index_kinds.h"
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

// Every definition's entries of the row leave the kinds that drop them.
void remove_entries(const Schema& schema, TableIndexes& indexes, const Row& keyed_row) {
    for (const IndexDef& definition : schema.indexes) {
        const IndexKindRow& kind = index_kind_row(definition.kind);
        if (kind.remove) kind.remove(definition, keyed_row, indexes);
    }
}

}  // namespace

ColumnNameMap column_name_map(const Schema& schema) {
    ColumnNameMap names;
    for (const ColumnDef& column : schema.columns) names.try_emplace(column.name, column.id);
    return names;
}

std::optional<uint16_t> partial_index_predicate_column(std::string_view predicate, const ColumnNameMap& names) {
    const std::string lowered = ascii_lower(trim_unicode_whitespace(predicate));
    if (auto column = named_column(lowered, " is not null", names)) return column;
    return named_column(lowered, " is null", names);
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
    const IndexKindRow& kind = index_kind_row(definition.kind);
    if (kind.insert) kind.insert(definition, row, indexes);
}

RowIndexing::RowIndexing(const Schema& schema, const ColumnKeyMap* keys)
    : schema(schema),
      keys(keys != nullptr && !keys->empty() ? keys : nullptr),
      // Only a partial index's predicate reads the names: a commit of a table
      // without one does not build the map for each row it files.
      names(any_predicate(schema) ? column_name_map(schema) : ColumnNameMap{}) {}

void index_new_row(const RowIndexing& context, TableIndexes& indexes, const Row& row) {
    const Row indexed = keyed(context, row);
    for (const IndexDef& definition : context.schema.indexes) {
        if (passes(context, definition, row)) index_insert_row(definition, indexed, indexes);
    }
}

void index_replacing_row(const RowIndexing& context, TableIndexes& indexes, const Row& previous, const Row& row) {
    const Row old_indexed = keyed(context, previous);
    if (any_predicate(context.schema)) {
        remove_entries(context.schema, indexes, old_indexed);
        index_new_row(context, indexes, row);
        return;
    }
    const Row indexed = keyed(context, row);
    for (const IndexDef& definition : context.schema.indexes) {
        const IndexKindRow& kind = index_kind_row(definition.kind);
        if (kind.replace) {
            kind.replace(definition, old_indexed, indexed, indexes);
        } else if (kind.insert) {
            kind.insert(definition, indexed, indexes);
        }
    }
}

void unindex_deleted_row(const RowIndexing& context, TableIndexes& indexes, const Row& previous) {
    remove_entries(context.schema, indexes, keyed(context, previous));
}

}  // namespace rerazuder::core::index
