#include "kit/src/txn/delete_plan.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "core/include/catalog.h"
#include "kit-core/include/values.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/key_encoding.h"
#include "kit-core/include/schema/kit_schema.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/query/filter_translation.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {

namespace json = platform::json;

std::string planned_row_key(const std::string& table, const std::string& pk) { return table + ":" + pk; }

namespace {

// The parent's key values by its key columns, from the key string; none when
// the component count is not the key's.
std::optional<json::JsonObject> key_values(const Table& parent, const std::string& pk) {
    const std::vector<KeyComponent> components = decode_pk(pk);
    if (components.size() != parent.primary_key.size()) return std::nullopt;
    json::JsonObject values;
    for (std::size_t i = 0; i < components.size(); ++i) {
        json::JsonValue value = std::visit(
            [](const auto& c) -> json::JsonValue {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, int64_t>) {
                    return json::JsonValue(c);
                } else if constexpr (std::is_same_v<C, std::string>) {
                    return json::JsonValue(c);
                } else {
                    return json::JsonValue(nullptr);
                }
            },
            components[i]);
        values.insert(parent.primary_key[i], std::move(value));
    }
    return values;
}

bool refers_to(const ForeignKey& fk, const Table& parent, const json::JsonObject& child, const json::JsonObject& key) {
    const std::size_t pairs = std::min(fk.columns.size(), parent.primary_key.size());
    if (pairs == 0) return false;
    for (std::size_t i = 0; i < pairs; ++i) {
        const json::JsonValue* mine = child.find(fk.columns[i]);
        const json::JsonValue* theirs = key.find(parent.primary_key[i]);
        // A null foreign-key value refers to nothing.
        if (mine == nullptr || mine->is_null() || theirs == nullptr) return false;
        if (!(*mine == *theirs)) return false;
    }
    return true;
}

// The engine conditions that pick the child rows whose key columns hold the
// parent's key values, one for each such column an index of the engine's
// table answers equality on exactly: the child's sole key column, or a
// column with a bitmap index.
// Only a column of the parent key column's storage, int64 or text, takes
// one, where equal key bytes and equal values agree. Empty when no column
// does: the child table is then read whole.
std::vector<core::QueryCondition> reference_conditions(const KitDatabase& db, const ForeignKey& fk, const Table& child,
                                                       const Table& parent, const json::JsonObject& key) {
    std::vector<core::QueryCondition> conditions;
    // What the engine's table holds, read once, and only for a column that
    // could take a condition.
    std::optional<EngineIndexes> engine;
    const std::size_t pairs = std::min(fk.columns.size(), parent.primary_key.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const Column* column = child.column(fk.columns[i]);
        const Column* parent_column = parent.column(parent.primary_key[i]);
        const json::JsonValue* value = key.find(parent.primary_key[i]);
        if (column == nullptr || parent_column == nullptr || value == nullptr) continue;
        if (column->storage_type != parent_column->storage_type) continue;
        Literal literal;
        if (column->storage_type == StorageType::Int64 && value->as_number() != nullptr &&
            value->as_number()->as_i64()) {
            literal.kind = LiteralKind::Int;
            literal.integer = *value->as_number()->as_i64();
        } else if (column->storage_type == StorageType::Text && value->as_string() != nullptr) {
            literal.kind = LiteralKind::Text;
            literal.text = *value->as_string();
        } else {
            continue;
        }
        if (!index_key_bytes(literal, *column)) continue;
        if (!engine) engine = EngineIndexes::held_by(db, child);
        if (auto condition = equality_condition(child, *engine, *column, literal)) {
            conditions.push_back(std::move(*condition));
        }
    }
    return conditions;
}

// The child's rows that refer to the key, found from its key and
// foreign-key columns read alone, each whole row then looked up by its key;
// false, having found nothing, where those columns cannot be read alone
// (rows the transaction wrote, a read gate), or where a row is not found
// by a point lookup of its key (a key of other than one column).
KitResult<bool> referring_rows_by_columns(KitTransaction& txn, const Table& child, const ForeignKey& fk,
                                          const Table& parent, const json::JsonObject& key,
                                          std::vector<ReferencingRow>& out) {
    if (child.primary_key.size() != 1) return false;
    std::vector<std::string> columns = child.primary_key;
    for (const std::string& name : fk.columns) {
        if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
    }
    std::vector<PrimaryKeyMap> keys;
    auto visited = txn.visit_narrow_rows(child.name, columns, [&](const json::JsonObject& row) -> KitResult<void> {
        if (!refers_to(fk, parent, row, key)) return kit_ok();
        PrimaryKeyMap pk;
        for (const std::string& name : child.primary_key) {
            const json::JsonValue* value = row.find(name);
            pk.emplace_back(name, value ? *value : json::JsonValue(nullptr));
        }
        keys.push_back(std::move(pk));
        return kit_ok();
    });
    if (!visited) return kit_fail(std::move(visited.error()));
    if (!*visited) return false;
    for (const PrimaryKeyMap& pk : keys) {
        auto row = txn.row_by_pk(child.name, pk);
        if (!row) return kit_fail(std::move(row.error()));
        if (*row) out.push_back(ReferencingRow{child.name, &fk, std::move(**row)});
    }
    return true;
}

enum class ItemKind : uint8_t { Restrict, SetNull, Cascade };

struct Item {
    ItemKind kind;
    std::string table;
    const ForeignKey* fk;
    std::string pk;
};

struct Frame {
    std::string table;
    std::string pk;
    std::size_t cascades_at = 0;
    std::size_t set_nulls_at = 0;
    bool restricted = false;
    std::vector<Item> items;
    std::size_t next = 0;
};

}  // namespace

KitResult<std::vector<ReferencingRow>> referencing_rows(KitTransaction& txn, const Table& parent,
                                                        const std::string& pk) {
    std::vector<ReferencingRow> out;
    const auto key = key_values(parent, pk);
    if (!key) return out;
    for (const Table& child : txn.db().schema().tables()) {
        for (const ForeignKey& fk : child.foreign_keys) {
            if (fk.references_table != parent.name) continue;
            // A table that cannot be read contributes no rows.
            const std::vector<core::QueryCondition> conditions = reference_conditions(txn.db(), fk, child, parent, *key);
            if (conditions.empty()) {
                std::vector<ReferencingRow> found;
                auto narrow = referring_rows_by_columns(txn, child, fk, parent, *key, found);
                if (!narrow) continue;
                if (*narrow) {
                    std::move(found.begin(), found.end(), std::back_inserter(out));
                    continue;
                }
            }
            auto rows = conditions.empty() ? txn.table_rows(child.name) : txn.rows_where_indexed(child.name, conditions);
            if (!rows) continue;
            for (KitRow& row : *rows) {
                if (refers_to(fk, parent, row.values, *key)) out.push_back(ReferencingRow{child.name, &fk, std::move(row)});
            }
        }
    }
    return out;
}

KitResult<DeletePlan> plan_delete(KitTransaction& txn, const std::string& start_table, const std::string& start_pk) {
    const Schema& schema = txn.db().schema();
    DeletePlan plan;
    // A row of a table no foreign key names has no referencing row to look
    // for: it is its plan's one cascade.
    if (const Table* start = schema.table(start_table); start != nullptr && !referenced_by_any_table(schema, start->name)) {
        plan.cascades.push_back(PlannedRow{start_table, start_pk});
        return plan;
    }
    std::unordered_set<std::string> visited;
    std::unordered_set<std::string> on_path;
    std::vector<Frame> stack;

    // Placed at once (already planned), or a frame pushed.
    auto enter = [&](const std::string& table, const std::string& pk) -> KitResult<std::optional<bool>> {
        const std::string key = planned_row_key(table, pk);
        if (visited.contains(key)) return std::optional<bool>(true);
        if (on_path.contains(key)) return kit_fail(KitError::with_message(KitErrorKind::Restrict, table));
        const Table* parent = schema.table(table);
        if (parent == nullptr) return kit_fail(KitError::with_message(KitErrorKind::Integrity, table));
        on_path.insert(key);
        Frame frame{table, pk, plan.cascades.size(), plan.set_nulls.size(), false, {}, 0};
        auto found = referencing_rows(txn, *parent, pk);
        if (!found) return kit_fail(std::move(found.error()));
        for (ReferencingRow& ref : *found) {
            const Table* child = schema.table(ref.table);
            const std::string child_pk = encode_row_pk(*child, ref.row.values);
            const ItemKind kind = ref.foreign_key->on_delete == OnDeleteAction::Restrict  ? ItemKind::Restrict
                                  : ref.foreign_key->on_delete == OnDeleteAction::SetNull ? ItemKind::SetNull
                                                                                          : ItemKind::Cascade;
            frame.items.push_back(Item{kind, ref.table, ref.foreign_key, child_pk});
            plan.rows.insert_or_assign(planned_row_key(ref.table, child_pk), std::move(ref.row));
        }
        stack.push_back(std::move(frame));
        return std::optional<bool>();
    };

    auto started = enter(start_table, start_pk);
    if (!started) return kit_fail(std::move(started.error()));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.items.size()) {
            const Item item = top.items[top.next++];
            switch (item.kind) {
                case ItemKind::Restrict:
                    plan.restricts.push_back(PlannedRestrict{item.table, item.fk->name});
                    top.restricted = true;
                    break;
                case ItemKind::SetNull:
                    plan.set_nulls.push_back(PlannedSetNull{item.table, item.pk, item.fk->columns});
                    break;
                case ItemKind::Cascade: {
                    auto placed = enter(item.table, item.pk);
                    if (!placed) return kit_fail(std::move(placed.error()));
                    // `top` may dangle once a frame was pushed.
                    if (placed->has_value() && !**placed) stack.back().restricted = true;
                    break;
                }
            }
            continue;
        }
        const std::string key = planned_row_key(top.table, top.pk);
        on_path.erase(key);
        const bool placed = !top.restricted;
        if (placed) {
            plan.cascades.push_back(PlannedRow{top.table, top.pk});
            visited.insert(key);
        } else {
            plan.cascades.resize(top.cascades_at);
            plan.set_nulls.resize(top.set_nulls_at);
        }
        stack.pop_back();
        if (!placed && !stack.empty()) stack.back().restricted = true;
    }
    return plan;
}

}  // namespace rerazuder::kit
