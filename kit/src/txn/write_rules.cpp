/*
 * Holds the rules a row write shares across inserts, updates, upserts and deletes: filling
 * defaults, encoding keys, checking unique and foreign keys, and staging the bookkeeping rows that
 * record them. A writer checks first and claims afterwards, because claiming does not look for
 * conflicts itself. Stored key rows are read at the transaction's read point, which does not show
 * its own staged work, so each answer combines that read with the transaction's in-memory claims
 * and released rows. Guard rows make writers of child rows and removers of their parent collide at
 * commit.
 */
#include "kit/src/txn/write_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/staged_insert_pack.h"
#include "core/include/transaction/staged_row_values.h"
#include "core/include/transaction/upserts.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/database/snapshot_reads.h"
#include "core/include/database/table_lookup.h"
#include "core/include/execution.h"
#include "core/include/conditions.h"
#include "kit-core/include/values.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"
#include "platform/include/json.h"
#include "platform/include/hashing.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// The same access to the whole of another table.
core::Permission on_table(const core::Permission& permission, std::string table) {
    // Column permissions widen to the whole table because the columns they list belong to the
    // kit's internal table and would mean nothing on the user's.
    switch (permission.kind()) {
        case core::PermissionKind::Select:
        case core::PermissionKind::SelectColumns: return core::Permission::select(std::move(table));
        case core::PermissionKind::Insert:
        case core::PermissionKind::InsertColumns: return core::Permission::insert(std::move(table));
        case core::PermissionKind::Update:
        case core::PermissionKind::UpdateColumns: return core::Permission::update(std::move(table));
        case core::PermissionKind::Delete: return core::Permission::delete_rows(std::move(table));
        // These kinds are handed back unchanged.
        case core::PermissionKind::All:
        case core::PermissionKind::Ddl:
        case core::PermissionKind::Admin: break;
    }
    return permission;
}


// Column ids of __kit_unique_keys and __kit_row_guards.
constexpr uint16_t kUqKey = 1, kUqConstraint = 2, kUqOwnerTable = 3, kUqOwnerPk = 4, kUqCreatedAt = 5;
// Cells are written and read back by these ids, so they must agree with the layout of the internal
// tables. The version is the one column written as an integer; the others here are written as
// text.
constexpr uint16_t kRgKey = 1, kRgTable = 2, kRgPk = 3, kRgVersion = 4, kRgUpdatedAt = 5;

// Text is stored as a bytes value. Key lookups and the comparison with staged key cells build
// their side through this function too, so both sides have the same form.
core::Value text_value(std::string_view text) { return core::Value::bytes(std::vector<uint8_t>(text.begin(), text.end())); }

core::QueryCondition key_condition(std::string_view text) {
    return core::QueryCondition{core::QueryCondition::Pk{core::value_key_bytes(text_value(text))}};
}

// Each call asks the engine transaction for its read point and turns a core error into a kit
// error, so callers can pass the failure straight on.
KitResult<core::SnapshotStamp> read_point(KitTransaction& txn) {
    auto at = core::staging_read_point(txn.engine_txn());
    if (!at) return kit_fail(kit_error_from_core_error(at.error()));
    return *at;
}

// The rows of one of the kit's own tables keyed by `key` at the read point:
// the key index's answer where it proves one (a point lookup, a missing key
// included), else the conditioned read.
KitResult<std::vector<core::Row>> internal_rows_by_key(KitTransaction& txn, std::string_view table,
                                                       std::string_view key, const core::SnapshotStamp& at) {
    const core::KeyBytes bytes = core::value_key_bytes(text_value(key));
    auto proven = txn.db().proven_row_by_pk(table, bytes, at);
    if (!proven) return kit_fail(std::move(proven.error()));
    // A proven answer without a row is final: the key is absent, and the empty vector says so with
    // no further read.
    if (proven->proven) {
        std::vector<core::Row> rows;
        if (proven->row) rows.push_back(std::move(*proven->row));
        return rows;
    }
    // The callers compare the key column again on what comes back, so they do not depend on this
    // read being exact.
    return txn.db().scan_rows_where(table, {key_condition(key)}, at);
}

// Writes of the kit's own tables, made for `user_table`'s row.
KitResult<void> engine_put(KitTransaction& txn, std::string_view table, std::vector<core::Cell> cells,
                           std::string_view user_table) {
    // The internal table is made sure of before the put, since this may be the first row the kit
    // writes to it. The user table is passed only to word a permission refusal in terms the caller
    // knows.
    if (auto made = ensure_kit_internal_table(*txn.db().engine(), table); !made) return made;
    if (auto put = core::stage_insert(txn.engine_txn(), table, std::move(cells)); !put) {
        return kit_fail(refusal_for_user_table(put.error(), user_table));
    }
    return {};
}

// Unlike engine_put this does not make sure of the table, because the row id comes from a row
// already read out of it.
KitResult<void> engine_delete(KitTransaction& txn, std::string_view table, uint64_t row_id,
                              std::string_view user_table) {
    if (auto deleted = core::stage_delete_rows(txn.engine_txn(), table, {row_id}); !deleted) {
        return kit_fail(refusal_for_user_table(deleted.error(), user_table));
    }
    return {};
}


// Builds a random UUID as 32 lowercase hex digits and four dashes, 36 characters in all. A failure
// of the system's random source is returned to the caller, and no weaker source is tried.
KitResult<std::string> uuid_v4_text() {
    std::array<uint8_t, 16> bytes{};
    if (auto filled = platform::fill_os_random(bytes); !filled) return kit_fail(kit_error_from_io_error(filled.error()));
    // The high four bits become the version, 4, and the low four stay random: 0xAB turns into
    // 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become binary 10, the variant of standard UUIDs, and six bits stay random:
    // 0xFF turns into 0xBF.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

// The result may refer into the argument. When that is a temporary, the text has to be copied
// within the same expression, as the assignments in decode_unique_key_row do.
const std::string& text_or_empty(const std::optional<std::string>& text) {
    static const std::string kEmpty;
    return text ? *text : kEmpty;
}

}  // namespace

// A user who may not write a table is refused by the engine under the name of the kit's internal
// table when the bookkeeping write comes first. This rewrites such a refusal to name the same
// access on the user's table.
KitError refusal_for_user_table(const core::Error& error, std::string_view user_table) {
    const core::Permission* required = error.required_permission();
    // The rewrite needs a permission refusal that names an internal table, met while serving a
    // table that is not internal. Any other error passes through with its ordinary translation.
    if (error.kind() != core::ErrorKind::PermissionDenied || required == nullptr ||
        !required->table().starts_with(kInternalTablePrefix) || user_table.starts_with(kInternalTablePrefix)) {
        return kit_error_from_core_error(error);
    }
    return KitError::with_message(
        KitErrorKind::PermissionDenied,
        fmt::format("{} lacks {}", error.text(), on_table(*required, std::string(user_table)).display()));
}

// The clock is read on the first call and kept, so all columns filled through one NowReading show
// the same instant, whatever their storage types. A write that fills several columns should
// therefore share one object.
json::JsonValue NowReading::value_for(const Column& column) {
    if (!nanos_) nanos_ = core::unix_nanos_now();
    constexpr int64_t kNanosPerMilli = 1'000'000;
    constexpr int64_t kNanosPerDay = 86'400'000'000'000;
    // Only the Date64 branch uses the clamped value; it keeps a time before 1970 from giving a
    // negative day. The nanosecond and text forms use the reading as it is.
    const int64_t at = std::max<int64_t>(*nanos_, 0);
    switch (column.storage_type) {
        case StorageType::TimestampNanos: return json::JsonValue(*nanos_);
        // Dividing and multiplying by the day drops the time of day before the change to
        // milliseconds. At 25 hours after the epoch, 90,000,000,000,000 ns, the day count is 1 and
        // the result is 86,400,000 ms.
        case StorageType::Date64: return json::JsonValue(at / kNanosPerDay * kNanosPerDay / kNanosPerMilli);
        default: break;
    }
    // The text is made once and shared. A Date column takes its first ten characters, and every
    // other remaining type takes all of it.
    if (!text_) text_ = core::utc_seconds_text(*nanos_);
    return json::JsonValue(column.storage_type == StorageType::Date ? text_->substr(0, 10) : *text_);
}

// Null or absent text columns come out as empty strings. The row id is carried along because
// releasing the key later deletes the stored row by that id.
UniqueKeyRow decode_unique_key_row(const core::Row& row) {
    UniqueKeyRow out;
    out.encoded_key = text_or_empty(row_text(row, kUqKey));
    out.constraint_name = text_or_empty(row_text(row, kUqConstraint));
    out.owner_table = text_or_empty(row_text(row, kUqOwnerTable));
    out.owner_pk = text_or_empty(row_text(row, kUqOwnerPk));
    out.row_id = row.row_id.value;
    return out;
}

// Gives the typed part that one column adds to an encoded key. No value means null or absent, and
// the caller decides what that does: a unique constraint drops its whole key, while a primary key
// puts a null part in its place.
std::optional<KeyComponent> key_component_for(const Column& column, const json::JsonValue* value) {
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (integer_storage(column.storage_type)) {
        const json::JsonNumber* number = value->as_number();
        const auto exact = number ? number->as_i64() : std::nullopt;
        return KeyComponent(exact.value_or(0));
    }
    if (const std::string* text = value->as_string()) return KeyComponent(*text);
    // Values that are neither in integer columns nor strings are keyed by their JSON text.
    return KeyComponent(json::to_json_string(*value));
}

// One null or absent column leaves the row without a key for this constraint, so rows with nulls
// never conflict on it. For a constraint over a and b, the row with a = 1 and b null claims
// nothing. A constraint column the table does not have gives no key either.
std::optional<std::string> unique_key_for_constraint(const Table& table, const UniqueConstraint& constraint,
                                                     const json::JsonObject& row) {
    std::vector<KeyComponent> components;
    components.reserve(constraint.columns.size());
    for (const std::string& name : constraint.columns) {
        const Column* column = table.column(name);
        if (column == nullptr) return std::nullopt;
        auto component = key_component_for(*column, row.find(name));
        if (!component) return std::nullopt;
        components.push_back(std::move(*component));
    }
    return unique_key(1, constraint.name, components);
}

// A composite primary key is claimed as though it were a unique constraint of this name; for table
// orders it is __pk_orders.
std::string composite_pk_name(std::string_view table) { return "__pk_" + std::string(table); }

// A null or absent column still takes its place as a null part, so there is one part for each
// primary-key column, in the key's declared order. Guard keys and composite keys are encoded from
// this list, so a change of order or typing would stop them matching stored ones.
std::vector<KeyComponent> pk_components(const Table& table, const json::JsonObject& row) {
    std::vector<KeyComponent> components;
    components.reserve(table.primary_key.size());
    for (const std::string& name : table.primary_key) {
        const Column* column = table.column(name);
        auto component = column ? key_component_for(*column, row.find(name)) : std::nullopt;
        components.push_back(component ? std::move(*component) : KeyComponent(KeyNull{}));
    }
    return components;
}

// This yields a key even for a row whose primary key has nulls. Whether the key is complete enough
// to claim is for the caller to test, as claim_composite_pk does through its flag.
std::string composite_pk_unique_key(const Table& table, const json::JsonObject& row) {
    return unique_key(1, composite_pk_name(table.name), pk_components(table, row));
}

bool all_present_non_null(const std::vector<std::string>& names, const json::JsonObject& row) {
    // Without this line all_of would answer true for an empty list, and a table with no primary
    // key would count as having a complete one.
    if (names.empty()) return false;
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        const json::JsonValue* value = row.find(name);
        return value != nullptr && !value->is_null();
    });
}

bool key_complete(const Table& table, const json::JsonObject& row) {
    return all_present_non_null(table.primary_key, row);
}

// An existing member is overwritten in place, and insert is used only for a name the row does not
// hold yet.
void set_member(json::JsonObject& row, const std::string& name, json::JsonValue value) {
    if (json::JsonValue* existing = row.find(name)) {
        *existing = std::move(value);
    } else {
        row.insert(name, std::move(value));
    }
}

// Each requested name appears once, in the order first asked for. A name the row lacks is returned
// as null instead of failing, and an empty list gives an empty object.
json::JsonObject project_returning(const json::JsonObject& row, const std::vector<std::string>& names) {
    json::JsonObject out;
    for (const std::string& name : names) {
        if (out.contains(name)) continue;
        const json::JsonValue* value = row.find(name);
        out.insert(name, value ? *value : json::JsonValue(nullptr));
    }
    return out;
}

// Runs after the patch has been laid over the row. Names in leave are those the patch set itself,
// so an explicit value wins over the refresh. Other columns generated from the current time are
// overwritten even when they already hold a value, and all get the same instant.
void refresh_generated_now_columns(json::JsonObject& row, const std::unordered_set<std::string>& leave,
                                   const std::vector<Column>& columns) {
    NowReading now;
    for (const Column& column : columns) {
        if (leave.contains(column.name)) continue;
        if (!column.generated || !column.default_value || column.default_value->kind != ColumnDefaultKind::Now) {
            continue;
        }
        set_member(row, column.name, now.value_for(column));
    }
}

KitResult<std::vector<core::Cell>> patch_to_cells(const json::JsonObject& patch, const Table& table) {
    std::vector<core::Cell> cells;
    for (const json::JsonMember& member : patch) {
        const Column* column = table.column(member.key);
        // Names that are not columns of the table are ignored here, in line with update and
        // upsert, which also leave unknown members out of the new row.
        if (column == nullptr) continue;
        auto value = json_to_cell_value(member.value, column->storage_type);
        if (!value) return kit_fail(std::move(value.error()));
        cells.push_back(core::Cell{static_cast<uint16_t>(column->id), std::move(*value)});
    }
    return cells;
}

// Tells whether deleting or moving rows of this table can matter to a different table. A table
// that refers only to itself answers false here and true in referenced_by_any_table.
bool referenced_by_other_table(const Schema& schema, std::string_view table) {
    for (const Table& other : schema.tables()) {
        if (other.name == table) continue;
        for (const ForeignKey& fk : other.foreign_keys) {
            if (fk.references_table == table) return true;
        }
    }
    return false;
}

// Self-references count here. Update uses this form to decide whether the old key's guard must be
// rewritten, because a child of the old key may live in the same table.
bool referenced_by_any_table(const Schema& schema, std::string_view table) {
    for (const Table& other : schema.tables()) {
        for (const ForeignKey& fk : other.foreign_keys) {
            if (fk.references_table == table) return true;
        }
    }
    return false;
}

// Counts how many values each sequence must supply for a batch, so that they can be drawn
// together. Columns sharing a sequence add up: three rows that lack both of two such columns need
// six values. The test for a missing value is the one apply_kit_defaults makes, and the two must
// stay alike for the count to fit.
std::unordered_map<std::string, int64_t> sequence_values_needed(const Table& table,
                                                                const std::vector<json::JsonObject>& rows) {
    std::unordered_map<std::string, int64_t> needed;
    for (const Column& column : table.columns) {
        if (!column.default_value || column.default_value->kind != ColumnDefaultKind::Sequence) continue;
        // Indexing creates the entry with zero, even when no row turns out to need a value; the
        // erase at the end removes such entries so that nothing is drawn for them.
        int64_t& count = needed[column.default_value->name];
        for (const json::JsonObject& row : rows) {
            const json::JsonValue* present = row.find(column.name);
            if (present == nullptr || present->is_null()) ++count;
        }
    }
    std::erase_if(needed, [](const auto& entry) { return entry.second == 0; });
    return needed;
}

// Fills the row in place, column by column. An error returns at once and leaves the defaults
// already set in the row, so the row is not to be used after a failure.
KitResult<void> apply_kit_defaults(const KitDatabase& db, const Table& table, json::JsonObject& row,
                                   DrawnSequenceValues* drawn) {
    NowReading now;
    for (const Column& column : table.columns) {
        if (!column.default_value) continue;
        const json::JsonValue* present = row.find(column.name);
        // An explicit null counts as missing and is replaced by the default as well.
        if (present != nullptr && !present->is_null()) continue;
        const ColumnDefault& fallback = *column.default_value;
        switch (fallback.kind) {
            case ColumnDefaultKind::Static: set_member(row, column.name, fallback.value); break;
            case ColumnDefaultKind::Now: set_member(row, column.name, now.value_for(column)); break;
            case ColumnDefaultKind::Uuid: {
                auto text = uuid_v4_text();
                if (!text) return kit_fail(std::move(text.error()));
                set_member(row, column.name, json::JsonValue(std::move(*text)));
                break;
            }
            case ColumnDefaultKind::Sequence: {
                // A drawn entry holds the next value and how many are left. Starting from 10 with
                // 3 left, three rows receive 10, 11 and 12, after which the count is 0 and further
                // values come one at a time from the database.
                if (drawn != nullptr) {
                    if (const auto found = drawn->find(fallback.name); found != drawn->end() && found->second.second > 0) {
                        auto& [value, left] = found->second;
                        set_member(row, column.name, json::JsonValue(value));
                        ++value;
                        --left;
                        break;
                    }
                }
                auto next = db.allocate_sequence(fallback.name, 1);
                if (!next) return kit_fail(std::move(next.error()));
                set_member(row, column.name, json::JsonValue(*next));
                break;
            }
            case ColumnDefaultKind::CustomName: {
                // The provider is looked up only when a row needs its value, so an unregistered
                // name does no harm to rows that supply the column.
                const auto provider = db.custom_defaults().find(fallback.name);
                if (provider == db.custom_defaults().end()) {
                    return kit_fail(KitError::validation("custom default \"" + fallback.name + "\" is not registered"));
                }
                set_member(row, column.name, provider->second());
                break;
            }
        }
    }
    return {};
}

// Answers from the read point alone, less the rows this transaction has deleted. Key rows it has
// put itself are not included; callers find those in unique_claims and must ask both.
KitResult<std::vector<UniqueKeyRow>> stored_unique_keys(KitTransaction& txn, const std::string& encoded_key) {
    auto at = read_point(txn);
    if (!at) return kit_fail(std::move(at.error()));
    auto rows = internal_rows_by_key(txn, kUniqueKeysTable, encoded_key, *at);
    if (!rows) return kit_fail(std::move(rows.error()));
    std::vector<UniqueKeyRow> out;
    for (const core::Row& row : *rows) {
        // The snapshot still shows a key row whose delete is merely staged. Returning it would
        // refuse a key that this transaction has already freed.
        if (txn.unique_claims().stored_released(row.row_id.value)) continue;
        UniqueKeyRow decoded = decode_unique_key_row(row);
        if (decoded.encoded_key == encoded_key) out.push_back(std::move(decoded));
    }
    return out;
}

// Reads the whole key table once, for callers checking many rows, in place of one lookup a key.
// The index is a picture of the moment: keys released later in the transaction stay in it, and
// keys claimed later are found only through unique_claims.
KitResult<UniqueKeyIndex> all_unique_keys(KitTransaction& txn) {
    auto at = read_point(txn);
    if (!at) return kit_fail(std::move(at.error()));
    auto rows = txn.db().scan_rows(kUniqueKeysTable, *at);
    if (!rows) return kit_fail(std::move(rows.error()));
    UniqueKeyIndex out;
    out.reserve(rows->size());
    for (const core::Row& row : *rows) {
        if (txn.unique_claims().stored_released(row.row_id.value)) continue;
        UniqueKeyRow decoded = decode_unique_key_row(row);
        // The key is copied out first because the decoded row is moved into the map in the same
        // call that takes the key.
        std::string key = decoded.encoded_key;
        out.insert_or_assign(std::move(key), std::move(decoded));
    }
    return out;
}

// The keys stand in the order of the table's constraints, with an empty entry where the row has no
// key, so callers index both lists together. The struct can be worked out once and passed to both
// the check and the claim, provided the row does not change in between.
RowUniqueKeys row_unique_keys(const Table& table, const json::JsonObject& row) {
    // A table without unique constraints has nothing to check or claim.
    if (table.unique_constraints.empty()) return {};
    RowUniqueKeys out{encode_row_pk(table, row), {}};
    out.keys.reserve(table.unique_constraints.size());
    for (const UniqueConstraint& constraint : table.unique_constraints) {
        out.keys.push_back(unique_key_for_constraint(table, constraint, row));
    }
    return out;
}

// Looks for another owner of each key the row would hold, first among stored rows and then among
// this transaction's claims. It stages nothing, and it must run before claim_unique_keys, which
// puts keys without asking.
KitResult<void> check_unique_conflicts(KitTransaction& txn, const Table& table, const json::JsonObject& row,
                                       const json::JsonObject* old_row, const UniqueKeyIndex* preloaded,
                                       const RowUniqueKeys* known) {
    if (table.unique_constraints.empty()) return {};
    // When the caller passes its keys, this stays empty and the reference below binds to the
    // caller's struct; otherwise it owns the computed keys for the rest of the function.
    const RowUniqueKeys worked_out = known ? RowUniqueKeys() : row_unique_keys(table, row);
    const RowUniqueKeys& own = known ? *known : worked_out;
    const std::string& pk = own.pk;
    auto duplicate = [&](const UniqueConstraint& constraint) {
        return kit_fail(KitError::with_message(KitErrorKind::Duplicate,
                                               "unique constraint " + constraint.name + " on " + table.name));
    };
    for (std::size_t i = 0; i < table.unique_constraints.size(); ++i) {
        const UniqueConstraint& constraint = table.unique_constraints[i];
        const std::optional<std::string>& key = own.keys[i];
        if (!key) continue;
        // A key equal to the old row's is one the row already owns, so it needs no lookup. This
        // also matters when the primary key changes, since the stored owner is then the old pk and
        // would look like somebody else.
        if (old_row != nullptr && unique_key_for_constraint(table, constraint, *old_row) == key) continue;
        auto other_owner = [&](const std::string& owner_table, const std::string& owner_pk) {
            // A key held by the same table and primary key is the row's own and no conflict.
            return owner_table != table.name || owner_pk != pk;
        };
        if (preloaded != nullptr) {
            const auto found = preloaded->find(*key);
            if (found != preloaded->end() && other_owner(found->second.owner_table, found->second.owner_pk)) {
                return duplicate(constraint);
            }
        } else {
            auto stored = stored_unique_keys(txn, *key);
            if (!stored) return kit_fail(std::move(stored.error()));
            for (const UniqueKeyRow& held : *stored) {
                if (other_owner(held.owner_table, held.owner_pk)) return duplicate(constraint);
            }
        }
        // The claims are asked in both modes, since neither the stored rows nor the preloaded
        // index shows keys taken earlier in this transaction.
        if (txn.unique_claims().held_by_other(*key, table.name, pk)) return duplicate(constraint);
    }
    return {};
}

KitResult<void> put_unique_key(KitTransaction& txn, const std::string& constraint, const std::string& encoded_key,
                               const std::string& owner_table, const std::string& owner_pk) {
    std::vector<core::Cell> cells;
    cells.reserve(5);
    cells.push_back(core::Cell{kUqKey, text_value(encoded_key)});
    cells.push_back(core::Cell{kUqConstraint, text_value(constraint)});
    cells.push_back(core::Cell{kUqOwnerTable, text_value(owner_table)});
    cells.push_back(core::Cell{kUqOwnerPk, text_value(owner_pk)});
    cells.push_back(core::Cell{kUqCreatedAt, text_value(utc_timestamp_text())});
    if (auto put = engine_put(txn, kUniqueKeysTable, std::move(cells), owner_table); !put) return put;
    // The claim is noted only once the put is staged, so a refused put leaves no claim behind.
    // Later checks and releases rely on the claim to know that a staged key row exists.
    txn.unique_claims().add(UniqueKeyClaim{encoded_key, owner_table, owner_pk});
    return {};
}

namespace {

// release_unique_key with the key's stored rows already read.
KitResult<void> release_stored_unique_key(KitTransaction& txn, const std::string& encoded_key,
                                          const std::vector<UniqueKeyRow>& stored) {
    // Stored rows need an engine delete, and their ids are recorded because the read point goes on
    // showing them.
    for (const UniqueKeyRow& held : stored) {
        if (auto deleted = engine_delete(txn, kUniqueKeysTable, held.row_id, held.owner_table); !deleted) return deleted;
        txn.unique_claims().release_stored(held.row_id);
    }
    if (txn.unique_claims().contains(encoded_key)) {
        // The key row this transaction put would commit with a stale owner
        // and refuse the key to everybody later.
        auto table_id = core::table_id_by_name(txn.db().engine()->core(), kUniqueKeysTable);
        if (!table_id) return kit_fail(kit_error_from_core_error(table_id.error()));
        const core::Value key = text_value(encoded_key);
        // The search below looks at single Insert operations, so inserts held in packed form are
        // opened up first; otherwise the key row could sit in a pack and be missed.
        core::unpack_staged_inserts(txn.engine_txn());
        // A key row this transaction put is not stored yet and has no row id to delete, so its
        // staged write is taken out of the list instead. The match is by internal table and key
        // cell.
        std::erase_if(txn.engine_txn().writes, [&](const core::StagedWrite& write) {
            if (write.table_id != *table_id) return false;
            const auto* insert = std::get_if<core::staged_op::Insert>(&write.op);
            if (insert == nullptr) return false;
            return std::any_of(insert->cells.begin(), insert->cells.end(), [&](const core::Cell& cell) {
                return cell.column_id == kUqKey && cell.value == key;
            });
        });
        // With the staged rows gone, all claims of the key go as well, whichever owner made them,
        // so the claims and the write list agree again.
        txn.unique_claims().erase_key(encoded_key);
    }
    return {};
}

}  // namespace

// Frees the key for the rest of the transaction, in both the stored rows and the staged ones. A
// key that nobody holds is no error.
KitResult<void> release_unique_key(KitTransaction& txn, const std::string& encoded_key) {
    auto stored = stored_unique_keys(txn, encoded_key);
    if (!stored) return kit_fail(std::move(stored.error()));
    return release_stored_unique_key(txn, encoded_key, *stored);
}

// Brings the key rows from the old row's keys to the new row's. If an email goes from a to b, a is
// released and b is put; if it goes to null, a is only released; with no old row, each key is
// simply put. The owner written is the new row's pk, so a change of primary key cannot use the old
// row here: unchanged keys would be skipped and keep the old owner.
KitResult<void> claim_unique_keys(KitTransaction& txn, const Table& table, const json::JsonObject& row,
                                  const json::JsonObject* old_row, const RowUniqueKeys* known) {
    if (table.unique_constraints.empty()) return {};
    const RowUniqueKeys worked_out = known ? RowUniqueKeys() : row_unique_keys(table, row);
    const RowUniqueKeys& own = known ? *known : worked_out;
    const std::string& pk = own.pk;
    for (std::size_t i = 0; i < table.unique_constraints.size(); ++i) {
        const UniqueConstraint& constraint = table.unique_constraints[i];
        const std::optional<std::string>& key = own.keys[i];
        const auto old_key = old_row ? unique_key_for_constraint(table, constraint, *old_row) : std::nullopt;
        if (key && old_key && *key == *old_key) continue;
        // The old key goes first, so that its staged row and claim are withdrawn before the new
        // one is added.
        if (old_key) {
            if (auto released = release_unique_key(txn, *old_key); !released) return released;
        }
        if (key) {
            if (auto put = put_unique_key(txn, constraint.name, *key, table.name, pk); !put) return put;
        }
    }
    return {};
}

KitResult<void> claim_composite_pk(KitTransaction& txn, const Table& table, const json::JsonObject& row,
                                   bool complete) {
    // Only keys of two or more columns are claimed this way; update tests a one-column key through
    // pk_exists. An incomplete key is not claimed at all.
    if (!complete || table.primary_key.size() < 2) return {};
    return put_unique_key(txn, composite_pk_name(table.name), composite_pk_unique_key(table, row), table.name,
                          encode_row_pk(table, row));
}

// Tells whether any row holds this composite key, the asking row included, so update calls it only
// when the key has changed. The claims are tried first because a hit there saves the stored read.
KitResult<bool> composite_pk_taken(KitTransaction& txn, const Table& table, const json::JsonObject& row) {
    const std::string key = composite_pk_unique_key(table, row);
    if (txn.unique_claims().contains(key)) return true;
    auto stored = stored_unique_keys(txn, key);
    if (!stored) return kit_fail(std::move(stored.error()));
    return !stored->empty();
}

// Used when a row gives up all its keys, as in a key change. Keys are worked out from the row's
// values, so the caller has to pass the row as it was before the change.
KitResult<void> release_unique_keys(KitTransaction& txn, const Table& table, const json::JsonObject& row) {
    const std::string pk = encode_row_pk(table, row);
    std::vector<std::string> keys;
    for (const UniqueConstraint& constraint : table.unique_constraints) {
        if (auto key = unique_key_for_constraint(table, constraint, row)) keys.push_back(std::move(*key));
    }
    // The composite primary key is held as one more key row beside those of the constraints.
    if (table.primary_key.size() > 1) keys.push_back(composite_pk_unique_key(table, row));
    for (const std::string& key : keys) {
        auto stored = stored_unique_keys(txn, key);
        if (!stored) return kit_fail(std::move(stored.error()));
        const bool owned = std::any_of(stored->begin(), stored->end(), [&](const UniqueKeyRow& held) {
            return held.owner_table == table.name && held.owner_pk == pk;
        });
        // A key is released only if this row owns it, by a stored row or by a claim; a key that
        // another row holds is left alone.
        const bool claimed = txn.unique_claims().contains(key, table.name, pk);
        // The rows just read are the ones to delete: read once.
        if (owned || claimed) {
            if (auto released = release_stored_unique_key(txn, key, *stored); !released) return released;
        }
    }
    // Clears claims the owner may still hold under keys that the given values do not produce.
    txn.unique_claims().erase_owner(table.name, pk);
    return {};
}

namespace {

// The referenced key of the row through `fk`: a scalar for a one-column
// parent key, else an object over the parent's key columns.
KitResult<json::JsonValue> referenced_key(const ForeignKey& fk, const Table& parent, const json::JsonObject& row) {
    if (parent.primary_key.size() == 1) {
        if (fk.columns.empty()) return kit_fail(KitError::with_message(KitErrorKind::Integrity, "fk has no columns"));
        const json::JsonValue* value = row.find(fk.columns.front());
        return value ? *value : json::JsonValue(nullptr);
    }
    json::JsonObject key;
    // Columns are paired by position with the parent's primary key, up to the shorter list. A
    // foreign key over org_id and user_no to a parent keyed by org and no gives an object with
    // members org and no, filled from the child's columns.
    const std::size_t pairs = std::min(fk.columns.size(), parent.primary_key.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const json::JsonValue* value = row.find(fk.columns[i]);
        key.insert(parent.primary_key[i], value ? *value : json::JsonValue(nullptr));
    }
    return json::JsonValue(std::move(key));
}

// Encodes the key with the parent column's storage type, not the child's. The guard key must equal
// the one pk_components gives for the parent row itself, or a child's writer and the parent's
// remover would touch different guards and never collide.
std::vector<KeyComponent> parent_components(const ForeignKey& fk, const Table& parent, const json::JsonObject& row) {
    std::vector<KeyComponent> components;
    const std::size_t pairs = std::min(fk.columns.size(), parent.primary_key.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const Column* column = parent.column(parent.primary_key[i]);
        auto component = column ? key_component_for(*column, row.find(fk.columns[i])) : std::nullopt;
        components.push_back(component ? std::move(*component) : KeyComponent(KeyNull{}));
    }
    return components;
}

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += separator;
        out += names[i];
    }
    return out;
}

// The parent table a row's foreign key names, or nullptr when a column of
// the key is null or absent: the key then refers to nothing.
KitResult<const Table*> referenced_parent(const Schema& schema, const ForeignKey& fk, const json::JsonObject& row) {
    // One null or absent column is enough to switch the whole reference off, even when the others
    // are set.
    const bool all_set = std::all_of(fk.columns.begin(), fk.columns.end(), [&](const std::string& name) {
        const json::JsonValue* value = row.find(name);
        return value != nullptr && !value->is_null();
    });
    if (!all_set) return nullptr;
    const Table* parent = schema.table(fk.references_table);
    if (parent == nullptr) {
        return kit_fail(KitError::with_message(KitErrorKind::Integrity, "table " + fk.references_table + " not found"));
    }
    return parent;
}

// Every column of the key holds the same value (or is absent) in both rows.
bool same_key_columns(const ForeignKey& fk, const json::JsonObject& row, const json::JsonObject* old_row) {
    // No old row means an insert, where every foreign key has to be checked.
    if (old_row == nullptr) return false;
    return std::all_of(fk.columns.begin(), fk.columns.end(), [&](const std::string& name) {
        const json::JsonValue* now = row.find(name);
        const json::JsonValue* before = old_row->find(name);
        // Both absent counts as the same. Absent on one side and present on the other counts as
        // changed, even if the present value is null; that leads at worst to one more check.
        if (now == nullptr || before == nullptr) return now == before;
        return *now == *before;
    });
}

}  // namespace

// Checks that the parent of each foreign key exists, as this transaction sees it. Passing the old
// row limits the work to keys whose columns changed. The optional cache serves batches in which
// many rows share parents; its answers are not refreshed, so it must not outlive a write that adds
// or removes one of those parents.
KitResult<void> check_foreign_keys(KitTransaction& txn, const Table& table, const json::JsonObject& row,
                                   std::unordered_map<std::string, bool>* cache, const json::JsonObject* old_row) {
    const Schema& schema = txn.db().schema();
    for (const ForeignKey& fk : table.foreign_keys) {
        if (same_key_columns(fk, row, old_row)) continue;
        auto found_parent = referenced_parent(schema, fk, row);
        if (!found_parent) return kit_fail(std::move(found_parent.error()));
        if (*found_parent == nullptr) continue;
        const Table* parent = *found_parent;
        auto key = referenced_key(fk, *parent, row);
        if (!key) return kit_fail(std::move(key.error()));
        auto map = pk_from_json(*key, *parent);
        if (!map) return kit_fail(std::move(map.error()));
        bool exists = false;
        std::string cache_key;
        bool cached = false;
        if (cache != nullptr) {
            json::JsonObject key_row;
            for (const auto& [name, value] : *map) key_row.insert(name, value);
            // The parent's name and a zero byte go before the encoded key, so equal keys in two
            // parent tables have separate entries.
            cache_key = parent->name + std::string(1, '\0') + encode_row_pk(*parent, key_row);
            if (const auto found = cache->find(cache_key); found != cache->end()) {
                exists = found->second;
                cached = true;
            }
        }
        if (!cached) {
            // The transaction's reads lay its staged writes over the
            // snapshot, so a parent it inserted counts and one it deleted
            // does not.
            auto found = txn.pk_exists(parent->name, *map);
            if (!found) return kit_fail(std::move(found.error()));
            exists = *found;
            // Missing parents are remembered as well as existing ones.
            if (cache != nullptr) cache->insert_or_assign(cache_key, exists);
        }
        if (!exists) {
            return kit_fail(KitError::with_message(
                KitErrorKind::ForeignKey,
                fk.name + " references " + fk.references_table + "(" + joined(fk.references_columns, ",") + ")"));
        }
    }
    return {};
}

// Rewrites the guard of each parent the row newly refers to. A transaction that removes the parent
// rewrites the same guard, so the two conflict and only one commits; without it, the foreign-key
// check could pass against a parent that is being deleted. Keys that did not change are skipped,
// since their guards were touched when the reference was made.
KitResult<void> touch_parent_guards(KitTransaction& txn, const Table& table, const json::JsonObject& row,
                                    const json::JsonObject* old_row) {
    const Schema& schema = txn.db().schema();
    for (const ForeignKey& fk : table.foreign_keys) {
        if (same_key_columns(fk, row, old_row)) continue;
        auto found_parent = referenced_parent(schema, fk, row);
        if (!found_parent) return kit_fail(std::move(found_parent.error()));
        if (*found_parent == nullptr) continue;
        const Table* parent = *found_parent;
        if (auto touched = touch_row_guard(txn, parent->name, parent_components(fk, *parent, row)); !touched) {
            return touched;
        }
    }
    return {};
}

// Replaces the guard row of one primary key with a copy whose version is one higher. What matters
// is that the row is written: two transactions writing the same guard cannot both commit.
KitResult<void> touch_row_guard(KitTransaction& txn, std::string_view table,
                                const std::vector<KeyComponent>& components) {
    const std::string encoded_pk = pk_key(components);
    std::string guard = row_guard_key(table, encoded_pk);
    // One rewrite a transaction is enough to cause the conflict, so a thousand children of one
    // parent cost a single guard write.
    if (txn.guard_touched(guard)) return {};
    txn.touch_guard(guard);
    auto at = read_point(txn);
    if (!at) return kit_fail(std::move(at.error()));
    auto rows = internal_rows_by_key(txn, kRowGuardsTable, guard, *at);
    if (!rows) return kit_fail(std::move(rows.error()));
    // The first touch of a key writes version 1; a stored version of 7 becomes 8.
    int64_t version = 1;
    for (const core::Row& row : *rows) {
        if (row_text(row, kRgKey) != guard) continue;
        const auto cell = row.columns.find(kRgVersion);
        if (cell != row.columns.end() && cell->second.kind() == core::ValueKind::Int64) {
            version = cell->second.as_int64() + 1;
        }
        // The old guard row is deleted by its id and the new one put below, so the table keeps one
        // row a guard.
        if (auto deleted = engine_delete(txn, kRowGuardsTable, row.row_id.value, table); !deleted) return deleted;
    }
    std::vector<core::Cell> cells;
    cells.reserve(5);
    cells.push_back(core::Cell{kRgKey, text_value(guard)});
    cells.push_back(core::Cell{kRgTable, text_value(table)});
    cells.push_back(core::Cell{kRgPk, text_value(encoded_pk)});
    cells.push_back(core::Cell{kRgVersion, core::Value::int64(version)});
    cells.push_back(core::Cell{kRgUpdatedAt, text_value(utc_timestamp_text())});
    return engine_put(txn, kRowGuardsTable, std::move(cells), table);
}

// Takes this transaction's own staged writes of the row, matched by primary key, out of the write
// list. The ids returned are those of stored rows that a withdrawn Update would have replaced:
// with the Update gone, they still need a delete of their own. A withdrawn Insert returns nothing,
// as no stored row stood behind it.
std::vector<uint64_t> withdraw_staged_puts(KitTransaction& txn, const Table& table, const json::JsonObject& row) {
    std::vector<uint64_t> replaced;
    auto table_id = core::table_id_by_name(txn.db().engine()->core(), table.name);
    if (!table_id) return replaced;
    std::vector<core::Cell> key;
    for (const std::string& name : table.primary_key) {
        const Column* column = table.column(name);
        if (column == nullptr) return replaced;
        const json::JsonValue* value = row.find(name);
        // The key is turned into cells by the same conversion as staged rows, so values can be
        // compared directly.
        auto cell = json_to_cell_value(value ? *value : json::JsonValue(nullptr), column->storage_type);
        if (!cell) return replaced;
        key.push_back(core::Cell{static_cast<uint16_t>(column->id), std::move(*cell)});
    }
    // With an empty key the all_of below would match every staged write of the table and withdraw
    // them all.
    if (key.empty()) return replaced;
    // Inserts in packed form would not be recognised by the search, so they are opened up first.
    core::unpack_staged_inserts(txn.engine_txn());
    std::erase_if(txn.engine_txn().writes, [&](const core::StagedWrite& write) {
        if (write.table_id != *table_id) return false;
        const std::vector<core::Cell>* cells = nullptr;
        const auto* update = std::get_if<core::staged_op::Update>(&write.op);
        if (const auto* insert = std::get_if<core::staged_op::Insert>(&write.op)) cells = &insert->cells;
        if (update != nullptr) cells = &update->cells;
        // Deletes and other operations carry no cells to compare and stay in the list.
        if (cells == nullptr) return false;
        const bool same_key = std::all_of(key.begin(), key.end(), [&](const core::Cell& wanted) {
            return std::any_of(cells->begin(), cells->end(), [&](const core::Cell& cell) {
                return cell.column_id == wanted.column_id && cell.value == wanted.value;
            });
        });
        // The id is saved before erase_if drops the write that carries it.
        if (same_key && update != nullptr) replaced.push_back(update->row_id);
        return same_key;
    });
    return replaced;
}

KitResult<std::vector<uint64_t>> engine_removal(KitTransaction& txn, const Table& table, const json::JsonObject& row,
                                                uint64_t row_id) {
    // Engine row ids start at 0: whether the row is the transaction's own
    // is the overlay's answer, not its row id's.
    if (!txn.has_staged_row(table.name, encode_row_pk(table, row))) return std::vector<uint64_t>{row_id};
    // For a row that was inserted in this transaction, withdrawing the put is the whole removal
    // and the list is empty. For a stored row changed by a staged Update, the list holds its row
    // id.
    std::vector<uint64_t> replaced = withdraw_staged_puts(txn, table, row);
    if (replaced.empty()) return replaced;
    auto table_id = core::table_id_by_name(txn.db().engine()->core(), table.name);
    if (!table_id) return kit_fail(kit_error_from_core_error(table_id.error()));
    // An id whose delete is already staged is dropped from the list, so that the same stored row
    // is not deleted twice.
    std::erase_if(replaced, [&](uint64_t id) {
        return std::any_of(txn.engine_txn().writes.begin(), txn.engine_txn().writes.end(),
                           [&](const core::StagedWrite& write) {
                               const auto* deleted = std::get_if<core::staged_op::Delete>(&write.op);
                               return write.table_id == *table_id && deleted != nullptr && deleted->row_id == id;
                           });
    });
    return replaced;
}

// Has to run before the replacement put of the row is staged. If the new put had the same primary
// key, the withdrawal would match it too and take the new row away.
KitResult<void> remove_engine_row(KitTransaction& txn, const Table& table, const json::JsonObject& row,
                                  uint64_t row_id) {
    auto removal = engine_removal(txn, table, row, row_id);
    if (!removal) return kit_fail(std::move(removal.error()));
    // Nothing is left to delete when the row existed only as a staged put or its stored row
    // already has a staged delete.
    if (removal->empty()) return {};
    if (auto deleted = core::stage_delete_rows(txn.engine_txn(), table.name, *removal); !deleted) {
        return kit_fail(kit_error_from_core_error(deleted.error()));
    }
    return {};
}

}  // namespace rerazuder::kit
