// The reads of a kit transaction. All of them look at the transaction's one
// read point, so a key lookup never shows a row a whole-table read does not;
// a row committed by another transaction after begin surfaces as a conflict
// at commit instead.

#include <algorithm>

#include "core/include/security/read_security.h"
#include "core/include/values.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/conditions.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/query/expr_eval.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/job_record_json.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/txn/kit_transaction.h"
#include "kit/src/txn/narrow_cells.h"

namespace rerazuder::kit {

namespace json = platform::json;
using core::QueryCondition;

// Emits each column of the table once, in schema order, with null for a cell the engine row lacks,
// so all rows of a table have the same members. A cell that cannot be converted returns before
// end_row, which leaves the receiver with a begun row it has to discard.
KitResult<void> kit_row_members(const Table& table, const core::Row& row, KitRowMembers& out) {
    out.begin_row();
    for (const Column& column : table.columns) {
        const auto cell = row.columns.find(static_cast<uint16_t>(column.id));
        if (cell == row.columns.end()) {
            out.member(column.name, json::JsonValue(nullptr));
            continue;
        }
        // An embedding is recognised by its cell and handed on as floats, so a receiver can write
        // it out without a JSON array being built first.
        if (const std::vector<float>* components = embedding_components(cell->second)) {
            out.components(column.name, *components);
            continue;
        }
        auto value = cell_value_to_json(cell->second, column.storage_type);
        if (!value) return kit_fail(std::move(value.error()));
        out.member(column.name, std::move(*value));
    }
    out.end_row();
    return kit_ok();
}

namespace {

// The members kept as a kit row's values.
class RowValues final : public KitRowMembers {
public:
    // Keeps a reference to the object it fills, so that object must outlive it.
    explicit RowValues(json::JsonObject& values) : values_(values) {}
    void begin_row() override {}
    // A table's column names are distinct: no member is looked for.
    void member(std::string_view name, json::JsonValue&& value) override {
        values_.emplace_new(name, std::move(value));
    }
    void components(std::string_view name, std::span<const float> values) override {
        values_.emplace_new(name, embedding_to_json(values));
    }
    void end_row() override {}

private:
    json::JsonObject& values_;
};

}  // namespace

KitResult<KitRow> kit_row_from_engine(const Table& table, const core::Row& row) {
    KitRow out;
    out.row_id = row.row_id.value;
    // One slot per column is exactly enough, since kit_row_members emits each column once.
    out.values.reserve(table.columns.size());
    RowValues values(out.values);
    if (auto written = kit_row_members(table, row, values); !written) return kit_fail(std::move(written.error()));
    return out;
}

namespace {

const Column* column_by_id(const Table& table, uint16_t id) {
    for (const Column& column : table.columns) {
        if (column.id == id) return &column;
    }
    return nullptr;
}

// The row's value for the column as the engine converts it, or none for an
// absent, null or unconvertible value.
std::optional<core::Value> cell_of(const Column& column, const json::JsonObject& row) {
    const json::JsonValue* value = row.find(column.name);
    if (value == nullptr || value->is_null()) return std::nullopt;
    // The column's storage type steers the conversion, so the JSON value takes the form a stored
    // cell would have. A value that does not fit becomes none, which makes a comparison fail
    // instead of raising an error.
    auto converted = json_to_cell_value(*value, column.storage_type);
    if (!converted) return std::nullopt;
    return std::move(*converted);
}

// Uses the same encoding pk_conditions uses for its key, so equality with a condition's value is
// plain equality of bytes.
std::optional<core::KeyBytes> key_form(const Column& column, const json::JsonObject& row) {
    auto cell = cell_of(column, row);
    if (!cell) return std::nullopt;
    return core::value_key_bytes(*cell);
}

// An empty needle in an empty haystack gives false, because begin equals end there. FmContains
// answers empty patterns before it calls this.
bool contains_run(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Tests one engine condition against a row in JSON form, which staged rows need because the engine
// has not indexed them. There is no way to report an error: an unknown column or an unconvertible
// value means the condition does not hold.
bool condition_holds(const Table& table, const json::JsonObject& row, const QueryCondition& condition) {
    return std::visit(
        [&](const auto& c) -> bool {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, QueryCondition::Pk>) {
                // Only the first key column is compared, which fits pk_conditions: it builds a Pk
                // condition for one-column keys alone.
                if (table.primary_key.empty()) return false;
                const Column* column = table.column(table.primary_key.front());
                const auto key = column ? key_form(*column, row) : std::nullopt;
                return key && *key == c.value;
            } else if constexpr (std::is_same_v<C, QueryCondition::Ann> ||
                                 std::is_same_v<C, QueryCondition::FmContainsAll> ||
                                 std::is_same_v<C, QueryCondition::SparseMatch> ||
                                 std::is_same_v<C, QueryCondition::MinHashSimilar>) {
                // These kinds are not decided from a single row here. The row passes, so filtering
                // may keep too many rows on their account but never drops one.
                return true;
            } else {
                const Column* column = column_by_id(table, c.column_id);
                if (column == nullptr) return false;
                if constexpr (std::is_same_v<C, QueryCondition::IsNull>) {
                    const json::JsonValue* value = row.find(column->name);
                    // A missing member counts as null, just as kit_row_members writes null for a
                    // missing cell.
                    return value == nullptr || value->is_null();
                } else if constexpr (std::is_same_v<C, QueryCondition::IsNotNull>) {
                    const json::JsonValue* value = row.find(column->name);
                    return value != nullptr && !value->is_null();
                } else if constexpr (std::is_same_v<C, QueryCondition::BitmapEq>) {
                    const auto key = key_form(*column, row);
                    return key && *key == c.value;
                } else if constexpr (std::is_same_v<C, QueryCondition::BitmapIn>) {
                    const auto key = key_form(*column, row);
                    return key && std::find(c.values.begin(), c.values.end(), *key) != c.values.end();
                } else if constexpr (std::is_same_v<C, QueryCondition::FmContains>) {
                    // An empty pattern holds for every row, null cells included, before the cell
                    // is looked at.
                    if (c.pattern.empty()) return true;
                    const auto cell = cell_of(*column, row);
                    return cell && cell->kind() == core::ValueKind::Bytes && contains_run(cell->as_bytes(), c.pattern);
                } else if constexpr (std::is_same_v<C, QueryCondition::BytesPrefix>) {
                    const auto cell = cell_of(*column, row);
                    if (!cell || cell->kind() != core::ValueKind::Bytes) return false;
                    const std::vector<uint8_t>& bytes = cell->as_bytes();
                    // The size test has to come first, since std::equal would read past the end of
                    // a shorter cell: prefix abc against ab fails at 2 >= 3.
                    return bytes.size() >= c.prefix.size() && std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin());
                } else if constexpr (std::is_same_v<C, QueryCondition::Range>) {
                    const auto cell = cell_of(*column, row);
                    if (!cell || cell->kind() != core::ValueKind::Int64) return false;
                    // Both bounds are inclusive: with lo 5 and hi 10 the cells 5 and 10 match and
                    // 11 does not. A null cell has already failed above.
                    return c.lo <= cell->as_int64() && cell->as_int64() <= c.hi;
                } else {
                    // A new condition kind with a column but no branch of its own stops the build
                    // here instead of being treated as a float range.
                    static_assert(std::is_same_v<C, QueryCondition::RangeF64>);
                    const auto cell = cell_of(*column, row);
                    if (!cell || cell->kind() != core::ValueKind::Float64) return false;
                    const double v = cell->as_float64();
                    // Each bound has its own inclusive flag: with lo 1.0 exclusive and hi 2.0
                    // inclusive, 1.0 is out and 2.0 is in. A NaN cell fails both comparisons and
                    // never matches.
                    const bool above = c.lo_inclusive ? v >= c.lo : v > c.lo;
                    const bool below = c.hi_inclusive ? v <= c.hi : v < c.hi;
                    return above && below;
                }
            }
        },
        condition.condition);
}

// The engine conditions that find the key: one Pk condition for a one-column
// key. A composite key's columns carry no index the engine can answer
// equality from, so they build none and the lookup reads the table.
std::vector<QueryCondition> pk_conditions(const Table& table, const PrimaryKeyMap& key) {
    // An empty list means the key cannot be put as a condition, not that no row has it. The engine
    // read then covers the whole table, and callers must compare each row with same_pk. A null or
    // unconvertible key value ends the same way below.
    if (table.primary_key.size() != 1 || key.size() != 1 || key.front().first != table.primary_key.front()) return {};
    const Column* column = table.column(table.primary_key.front());
    if (column == nullptr || key.front().second.is_null()) return {};
    auto cell = json_to_cell_value(key.front().second, column->storage_type);
    if (!cell || cell->is_null()) return {};
    std::vector<QueryCondition> conditions;
    conditions.push_back(QueryCondition{QueryCondition::Pk{core::value_key_bytes(*cell)}});
    return conditions;
}

// Gives the key the shape of a row, so that encode_row_pk and same_pk can take either one.
json::JsonObject key_object(const PrimaryKeyMap& key) {
    json::JsonObject out;
    for (const auto& [name, value] : key) out.insert(name, value);
    return out;
}

}  // namespace

// All conditions must hold, so an empty list matches every row.
bool row_matches_conditions(const Table& table, const json::JsonObject& row,
                            const std::vector<QueryCondition>& conditions) {
    return std::all_of(conditions.begin(), conditions.end(),
                       [&](const QueryCondition& condition) { return condition_holds(table, row, condition); });
}

// Reads the engine's rows at the transaction's read point, without the staged writes. Gate::Caller
// adds a grant check before the read and row security after it; Gate::Stored skips both and gives
// the stored values.
KitResult<std::vector<core::Row>> KitTransaction::engine_core_rows(const Table& table,
                                                                   const std::vector<QueryCondition>& conditions,
                                                                   Gate gate) const {
    if (gate == Gate::Caller) {
        // What the caller is shown needs the select grant, as every other read
        // of the database does; reads that decide a write do not.
        if (auto granted = authorize_table_read(*db_->engine(), table); !granted) return kit_fail(std::move(granted.error()));
    }
    // Every read of the transaction asks for this same point, which is what makes lookups and
    // scans agree with each other.
    auto at = core::staging_read_point(*engine_txn_);
    if (!at) return kit_fail(kit_error_from_core_error(at.error()));
    // Unset means nothing has answered yet, while set but empty means the key index proved there
    // is no such row. Only the unset state leads to the scan.
    std::optional<std::vector<core::Row>> rows;
    if (conditions.size() == 1) {
        // A key condition the key index proves (its row, or no row) costs
        // at most one row read; anything it cannot prove goes the
        // conditioned way.
        if (const auto* pk = std::get_if<QueryCondition::Pk>(&conditions.front().condition)) {
            auto proven = db_->proven_row_by_pk(table.name, pk->value, *at);
            if (!proven) return kit_fail(std::move(proven.error()));
            if (proven->proven) {
                // The list is created before the row is looked at, so a proven absence counts as
                // an answer too.
                rows.emplace();
                if (proven->row) rows->push_back(std::move(*proven->row));
            }
        }
    }
    if (!rows) {
        auto scanned = db_->scan_rows_where(table.name, conditions, *at);
        if (!scanned) return kit_fail(std::move(scanned.error()));
        rows = std::move(*scanned);
    }
    // Both routes pass through here, the proven single row as well as the scan, so a lookup by key
    // can hold back a row just as a table read can.
    if (gate == Gate::Caller) {
        // Row policies and masks apply to what the caller is shown; reads that
        // decide a write see stored values, so a mask is never written back.
        auto gated = core::secure_result_rows(*db_->engine(), table.name, std::move(*rows), std::nullopt, nullptr);
        if (!gated) return kit_fail(kit_error_from_core_error(gated.error()));
        *rows = std::move(*gated);
    }
    // The dereferenced optional is an lvalue, so without the move the whole vector would be copied
    // into the result.
    return std::move(*rows);
}

// Decodes every row or fails: one row that cannot be converted discards the ones already made, and
// the decoded counter is then left alone.
KitResult<std::vector<KitRow>> KitTransaction::engine_rows(const Table& table,
                                                           const std::vector<QueryCondition>& conditions,
                                                           Gate gate) const {
    auto rows = engine_core_rows(table, conditions, gate);
    if (!rows) return kit_fail(std::move(rows.error()));
    std::vector<KitRow> out;
    out.reserve(rows->size());
    for (const core::Row& row : *rows) {
        auto kit = kit_row_from_engine(table, row);
        if (!kit) return kit_fail(std::move(kit.error()));
        out.push_back(std::move(*kit));
    }
    db_->read_counters().add_decoded(out.size());
    return out;
}

// The gate works on the engine's rows and the staged writes are laid over its result, so
// apply_staged_writes gets the rows as the gate left them.
KitResult<std::vector<KitRow>> KitTransaction::visible_rows(const Table& table, Gate gate) const {
    auto rows = engine_rows(table, {}, gate);
    if (!rows) return rows;
    return apply_staged_writes(table.name, std::move(*rows));
}

// Hands the cells of the wanted columns to use. False means use was not called and the caller must
// read whole rows instead; true means it ran to the end. Staged writes are not looked at, so
// callers have to rule them out first. An id with no wanted column is allowed and serves to count
// the rows.
KitResult<bool> KitTransaction::with_column_cells(const Table& table, const std::vector<const Column*>& wanted,
                                                  const std::vector<uint16_t>& ids,
                                                  const std::vector<QueryCondition>& conditions,
                                                  const std::vector<core::TextCellEquals>& leave_out,
                                                  const ColumnCellsUse& use) const {
    // Cells read by column never go through the row security that whole rows get, so a gated table
    // has to be read as rows.
    if (table_read_gated(*db_->engine(), table.name)) return false;
    // The gates table_rows passes, for the caller: the select grant on the
    // whole table and the principal's resolution (with no rows to secure).
    if (auto granted = authorize_table_read(*db_->engine(), table); !granted) return kit_fail(std::move(granted.error()));
    if (auto secured = core::secure_result_rows(*db_->engine(), table.name, {}, std::nullopt, nullptr); !secured) {
        return kit_fail(kit_error_from_core_error(secured.error()));
    }
    auto at = core::staging_read_point(*engine_txn_);
    if (!at) return kit_fail(kit_error_from_core_error(at.error()));
    std::optional<KitDatabase::ColumnRead> read;
    // leave_out reaches the unconditioned scan alone; with conditions present, the rows it
    // describes are still handed to use.
    if (conditions.empty()) {
        auto all = db_->scan_columns(table.name, ids, *at, leave_out);
        if (!all) return kit_fail(std::move(all.error()));
        read = std::move(*all);
    } else {
        auto matching = db_->scan_matching_columns(table.name, ids, conditions, *at);
        if (!matching) return kit_fail(std::move(matching.error()));
        // The conditioned read may decline, which is not a failure: the caller goes back to whole
        // rows.
        if (!*matching) return false;
        read = std::move(*matching);
    }
    // Per wanted column its cells, from whichever form the read took; none
    // for a column the engine lacks.
    std::vector<NarrowCells> values(wanted.size());
    std::optional<std::size_t> rows;
    // The first column sets the row count and every later one must match it: after a column of 100
    // rows, one of 99 is refused and the read fails as a storage error. A column read just for
    // counting matches nothing in wanted but still sets the count.
    const auto found = [&](uint16_t id, std::size_t count, NarrowCells cells) -> bool {
        if (rows && *rows != count) return false;
        rows = count;
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            if (wanted[k]->id == id) values[k] = cells;
        }
        return true;
    };
    bool even = true;
    // found stands left of the &&, so it runs for each column even after one was uneven.
    for (const auto& [id, column] : read->native) even = found(id, column.rows(), NarrowCells(column)) && even;
    if (!even) return kit_fail(KitError::with_message(KitErrorKind::Storage, "column read returned uneven columns"));
    // No column the engine knows: whole rows say what the rows hold.
    if (!rows) return false;
    db_->read_counters().add_examined(*rows);
    if (auto used = use(values, *rows); !used) return kit_fail(std::move(used.error()));
    return true;
}

// One row object is refilled for every visit, so a visitor must copy whatever it wants to keep.
// False comes back before the first visit, which lets the caller start afresh with whole rows.
KitResult<bool> KitTransaction::visit_narrow_rows(std::string_view name, const std::vector<std::string>& columns,
                                                  const RowSource::NarrowRowVisitor& visit) const {
    const Table* table = find_table(name);
    // The cells come from the engine alone, so any overlay on the table, even one with nothing
    // written, rules this road out.
    if (table == nullptr || overlay(name) != nullptr || has_staged_writes_for(name)) return false;
    std::vector<const Column*> wanted;
    std::vector<uint16_t> ids;
    for (const Column& column : table->columns) {
        // The rows follow the table's column order, not the request's, and names the table lacks
        // are skipped: asking for b, a on a table of a, b, c gives a, b.
        if (std::find(columns.begin(), columns.end(), column.name) == columns.end()) continue;
        if (!reads_as_column(column)) return false;
        wanted.push_back(&column);
        ids.push_back(static_cast<uint16_t>(column.id));
    }
    // Without a column to read the rows could not be counted.
    if (wanted.empty()) {
        // The first column is then read for its length alone: a table of 3 rows gives 3 visits,
        // each with an empty object.
        if (table->columns.empty() || !reads_as_column(table->columns.front())) return false;
        ids.push_back(static_cast<uint16_t>(table->columns.front().id));
    }
    return with_column_cells(*table, wanted, ids, {}, {}, [&](const std::vector<NarrowCells>& values,
                                                          std::size_t rows) -> KitResult<void> {
        json::JsonObject row;
        row.reserve(wanted.size());
        // The members are inserted in the order of wanted, so value_at(k) below is the slot of
        // wanted[k] and no name is looked up per cell.
        for (const Column* column : wanted) row.insert(column->name, json::JsonValue(nullptr));
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t k = 0; k < wanted.size(); ++k) {
                json::JsonValue& out = row.value_at(k);
                // The slot still holds the previous row's value, so each cell must be written by
                // one of the two calls. The unboxed one is tried first, and set, which can fail,
                // handles what it declines.
                if (values[k].set_unboxed(out, i, wanted[k]->storage_type)) continue;
                if (auto cell = values[k].set(out, i, wanted[k]->storage_type); !cell) {
                    return kit_fail(std::move(cell.error()));
                }
            }
            if (auto visited = visit(row); !visited) return kit_fail(std::move(visited.error()));
        }
        return kit_ok();
    });
}

namespace {

// A table's column read as ColumnRows: cells made into JSON values only
// when asked for; a whole row built from the cells when every column was
// read, else looked up by its key.
class ReadColumnRows final : public ColumnRows {
public:
    using LookUp = std::function<KitResult<KitRow>(const json::JsonValue& key)>;

    // columns and cells are kept by reference, so the object is good only while the column read
    // that made it is running. key is set when a subset of the columns was read, and look_up is
    // called in that case alone.
    ReadColumnRows(const std::vector<const Column*>& columns, const std::vector<NarrowCells>& cells, std::size_t rows,
                   RowReadCounters& counters, std::optional<std::size_t> key, LookUp look_up)
        : columns_(columns), cells_(cells), rows_(rows), counters_(counters), key_(key), look_up_(std::move(look_up)) {
        names_.reserve(columns.size());
        for (const Column* column : columns) names_.push_back(column->name);
    }
    std::size_t size() const override { return rows_; }
    const std::vector<std::string>& names() const override { return names_; }
    KitResult<void> cell(std::size_t column, std::size_t row, json::JsonValue& out) const override {
        return cells_[column].set(out, row, columns_[column]->storage_type);
    }
    KitResult<KitRow> row(std::size_t row) const override {
        // A subset does not hold the whole row, so the key cell is made into JSON and the row
        // fetched by it.
        if (key_) {
            json::JsonValue key(nullptr);
            if (auto made = cell(*key_, row, key); !made) return kit_fail(std::move(made.error()));
            return look_up_(key);
        }
        // A row built from cells keeps the default row_id, since no row id was read with the
        // columns.
        KitRow built;
        built.values.reserve(columns_.size());
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            json::JsonValue value(nullptr);
            if (auto made = cell(c, row, value); !made) return kit_fail(std::move(made.error()));
            built.values.emplace_new(names_[c], std::move(value));
        }
        // Counted here because no engine row was decoded. Rows made without calling row are
        // reported through count_rows_made.
        counters_.add_decoded(1);
        return built;
    }
    // True with both outputs empty means a null cell. False means the cell cannot be shown where
    // it lies and has to be made with cell. Both outputs are cleared first, so nothing of an
    // earlier call remains.
    bool cell_in_place(std::size_t column, std::size_t row, std::optional<json::JsonNumber>& number,
                       std::optional<std::string_view>& text) const override {
        const StorageType type = columns_[column]->storage_type;
        number.reset();
        text.reset();
        if (cells_[column].number_in_place(row, type, number)) return true;
        return cells_[column].text_in_place(row, type, text);
    }
    bool rows_of_cells() const override { return !key_; }
    void count_rows_made(std::size_t rows) const override { counters_.add_decoded(rows); }
    // None means the cell could not be compared in place, not that the values are incomparable.
    // Incomparable is a real answer, given for instance when a number meets a string.
    std::optional<ValueOrder> order_against(std::size_t column, std::size_t row,
                                            const json::JsonValue& value) const override {
        return against(column, row, [&](const json::JsonValue& cell) { return compare_json_values(cell, value); },
                       [&](const json::JsonNumber& number) {
                           const json::JsonNumber* other = value.as_number();
                           return other != nullptr ? compare_json_numbers(number, *other) : ValueOrder::Incomparable;
                       },
                       [&](std::string_view text) { return text_order(text, value); });
    }
    // Fills holds with one byte per row for a whole integer column. False means holds was not
    // touched and the caller must compare cell by cell.
    bool compare_all(std::size_t column, ExprKind kind, const json::JsonValue& value,
                     std::vector<uint8_t>& holds) const override {
        // A plain integer column's cells show as the integers held, which
        // compare with an integer literal as integers do.
        const core::NativeInt64* ints = cells_[column].ints();
        const json::JsonNumber* literal = value.as_number();
        if (ints == nullptr || columns_[column]->storage_type != StorageType::Int64 || literal == nullptr ||
            !literal->is_integer()) {
            return false;
        }
        const std::optional<int64_t> bound = literal->as_i64();
        // An integer literal can lie outside the int64_t range; it then has no bound to compare
        // with.
        if (!bound) return false;
        // The comparison is worked out once per outcome, and the loop only picks one. For
        // less-than with bound 5, a 3 takes on_less, a 7 takes on_greater and a null keeps
        // on_null.
        const bool on_null = comparison_holds(kind, ValueOrder::Incomparable);
        const bool on_less = comparison_holds(kind, ValueOrder::Less);
        const bool on_equal = comparison_holds(kind, ValueOrder::Equal);
        const bool on_greater = comparison_holds(kind, ValueOrder::Greater);
        // Rows beyond the stored data keep the null outcome, and the loop never indexes past the
        // data.
        const std::size_t held = std::min(rows_, ints->data.size());
        holds.assign(rows_, on_null ? 1 : 0);
        for (std::size_t i = 0; i < held; ++i) {
            if (!core::validity_bit(ints->validity, i)) continue;
            const int64_t v = ints->data[i];
            holds[i] = (v < *bound ? on_less : (v > *bound ? on_greater : on_equal)) ? 1 : 0;
        }
        return true;
    }
    // Unlike order_against, this places values of different kinds too: a pair that is not number
    // with number or text with text goes to sort_order.
    std::optional<int> sort_against(std::size_t column, std::size_t row, const json::JsonValue& value) const override {
        return against(column, row, [&](const json::JsonValue& cell) { return sort_order(cell, value); },
                       [&](const json::JsonNumber& number) {
                           const json::JsonNumber* other = value.as_number();
                           return other != nullptr ? sort_number_order(number, *other)
                                                   : sort_order(json::JsonValue(number), value);
                       },
                       [&](std::string_view text) {
                           const std::string* other = value.as_string();
                           // Another kind orders as any string would.
                           if (other == nullptr) return sort_order(json::JsonValue(std::string()), value);
                           // compare may return any negative or positive number, so the result is
                           // reduced to -1, 0 or 1.
                           const int c = text.compare(*other);
                           return c < 0 ? -1 : (c > 0 ? 1 : 0);
                       });
    }

private:
    static ValueOrder text_order(std::string_view text, const json::JsonValue& value) {
        const std::string* other = value.as_string();
        if (other == nullptr) return ValueOrder::Incomparable;
        const int c = text.compare(*other);
        return c < 0 ? ValueOrder::Less : (c > 0 ? ValueOrder::Greater : ValueOrder::Equal);
    }

    // `number` of a number cell and `text` of a string cell where they lie,
    // `made` of the cell where it is made without allocating (null); none
    // otherwise.
    template <class Made, class Number, class Text>
    auto against(std::size_t column, std::size_t row, const Made& made, const Number& number, const Text& text) const
        -> std::optional<decltype(made(std::declval<const json::JsonValue&>()))> {
        const StorageType type = columns_[column]->storage_type;
        const json::JsonValue cell(nullptr);
        // A true answer without a number stands for a null cell, which goes to made; the text case
        // below follows the same rule.
        if (std::optional<json::JsonNumber> held; cells_[column].number_in_place(row, type, held)) {
            return held ? number(*held) : made(cell);
        }
        std::optional<std::string_view> in_place;
        // Neither number nor text lies in place, so the cell would have to be made, and the caller
        // is told so with none.
        if (!cells_[column].text_in_place(row, type, in_place)) return std::nullopt;
        if (!in_place) return made(cell);
        return text(*in_place);
    }

    const std::vector<const Column*>& columns_;
    const std::vector<NarrowCells>& cells_;
    std::size_t rows_;
    RowReadCounters& counters_;
    // The key column's place among the columns read, when not all were.
    std::optional<std::size_t> key_;
    LookUp look_up_;
    std::vector<std::string> names_;
};

}  // namespace

// An empty column list asks for all columns. False comes back without a visit when the table is
// unknown, has no columns or has an overlay, or when a column does not read as cells.
KitResult<bool> KitTransaction::visit_column_rows(std::string_view name, const std::vector<std::string>& columns,
                                                  const std::vector<QueryCondition>& conditions,
                                                  const std::vector<core::TextCellEquals>& leave_out,
                                                  const RowSource::ColumnRowsVisitor& visit) const {
    const Table* table = find_table(name);
    if (table == nullptr || table->columns.empty() || overlay(name) != nullptr || has_staged_writes_for(name)) {
        return false;
    }
    // A subset needs the one-column key to look its rows up by.
    const bool subset = !columns.empty() && table->primary_key.size() == 1;
    // The key column is read even when it was not asked for. A table without a one-column key has
    // all its columns read, whatever the list says.
    const auto asked = [&](const Column& column) {
        return !subset || column.name == table->primary_key.front() ||
               std::find(columns.begin(), columns.end(), column.name) != columns.end();
    };
    std::vector<const Column*> wanted;
    std::vector<uint16_t> ids;
    std::optional<std::size_t> key;
    for (const Column& column : table->columns) {
        // Tested before asked, so one column that cannot be read as cells turns the whole table
        // away, even if nobody asked for it.
        if (!reads_as_column(column)) return false;
        if (!asked(column)) continue;
        // Taken before the push, so it is the key's place in wanted and not in the table: for
        // columns a, id, b with b asked, wanted is id, b and key is 0.
        if (subset && column.name == table->primary_key.front()) key = wanted.size();
        wanted.push_back(&column);
        ids.push_back(static_cast<uint16_t>(column.id));
    }
    if (subset && !key) return false;
    const auto look_up = [&](const json::JsonValue& value) -> KitResult<KitRow> {
        // The row goes through the caller's gate, as it would in a direct lookup.
        auto found = find_by_pk(*table, PrimaryKeyMap{{table->primary_key.front(), value}}, Gate::Caller);
        if (!found) return kit_fail(std::move(found.error()));
        // The key was just read at the same read point, so a missing row means the storage
        // disagrees with itself. It is reported, since skipping it would silently shorten the
        // result.
        if (!*found) {
            return kit_fail(KitError::with_message(KitErrorKind::Storage, "row read by columns not found by its key"));
        }
        return std::move(**found);
    };
    return with_column_cells(*table, wanted, ids, conditions, leave_out, [&](const std::vector<NarrowCells>& values,
                                                                  std::size_t rows) -> KitResult<void> {
        // The object refers to locals of the running read, so a visitor must not keep it after
        // returning.
        const ReadColumnRows read(wanted, values, rows, db_->read_counters(), key, look_up);
        return visit(read);
    });
}

KitResult<std::vector<KitRow>> KitTransaction::table_rows(std::string_view name) const {
    auto table = kit_table(name);
    if (!table) return kit_fail(std::move(table.error()));
    return visible_rows(**table, Gate::Caller);
}

KitResult<std::vector<KitRow>> KitTransaction::rows_where(std::string_view name,
                                                          const std::vector<QueryCondition>& conditions) const {
    auto table = kit_table(name);
    if (!table) return kit_fail(std::move(table.error()));
    if (overlay(name) == nullptr) return engine_rows(**table, conditions, Gate::Caller);
    // With an overlay the conditions are tested after the staged writes are in. If a stored 1 was
    // staged to 2, a condition on 2 given to the engine would miss the row, and one on 1 would
    // find it in its old form.
    auto rows = visible_rows(**table, Gate::Caller);
    if (!rows) return rows;
    std::erase_if(*rows, [&](const KitRow& row) { return !row_matches_conditions(**table, row.values, conditions); });
    return rows;
}

// Gives the engine the conditions even when there are staged writes, so it reads the matching rows
// and not the whole table as rows_where does.
KitResult<std::vector<KitRow>> KitTransaction::rows_where_indexed(std::string_view name,
                                                                  const std::vector<QueryCondition>& conditions) const {
    auto table = kit_table(name);
    if (!table) return kit_fail(std::move(table.error()));
    auto rows = engine_rows(**table, conditions, Gate::Caller);
    if (!rows || overlay(name) == nullptr) return rows;
    // The engine's rows the staged writes leave, then the staged rows the
    // conditions pick.
    std::vector<KitRow> seen = apply_staged_writes(name, std::move(*rows));
    // The engine's rows already match, but apply_staged_writes brings in staged rows untested, so
    // this filter has to come after it.
    std::erase_if(seen, [&](const KitRow& row) { return !row_matches_conditions(**table, row.values, conditions); });
    return seen;
}

// Writes the rows straight to the receiver. Without an overlay no KitRow is built in between. A
// failure partway leaves the rows before it already written to out.
KitResult<void> KitTransaction::rows_where(std::string_view name, const std::vector<QueryCondition>& conditions,
                                           KitRowMembers& out) const {
    auto table = kit_table(name);
    if (!table) return kit_fail(std::move(table.error()));
    if (overlay(name) == nullptr) {
        auto rows = engine_core_rows(**table, conditions, Gate::Caller);
        if (!rows) return kit_fail(std::move(rows.error()));
        for (const core::Row& row : *rows) {
            if (auto written = kit_row_members(**table, row, out); !written) return written;
        }
        // Counted here because engine_rows, which counts for the other branch, is not used on this
        // one.
        db_->read_counters().add_decoded(rows->size());
        return kit_ok();
    }
    auto rows = rows_where(name, conditions);
    if (!rows) return kit_fail(std::move(rows.error()));
    for (KitRow& row : *rows) {
        out.begin_row();
        // The values are JSON by now, so on this road an embedding arrives as a member and not
        // through components.
        for (const json::JsonMember& member : row.values) out.member(member.key, json::JsonValue(member.value));
        out.end_row();
    }
    return kit_ok();
}

// The staged writes are asked first and the engine only if they say nothing about the key, so the
// transaction finds its own inserts and updates and not the rows it has deleted.
KitResult<std::optional<KitRow>> KitTransaction::find_by_pk(const Table& table, const PrimaryKeyMap& key,
                                                            Gate gate) const {
    const json::JsonObject wanted = key_object(key);
    const TableOverlay* staged = overlay(table.name);
    if (staged != nullptr) {
        // Rows with the same key have the same key string, so the overlay's
        // index answers for staged rows and hidden engine rows alike.
        const std::string pk = encode_row_pk(table, wanted);
        // A staged row under this key string settles the answer either way, and the engine is not
        // asked.
        if (std::optional<KitRow> row = staged->staged_row(pk)) {
            if (same_pk(table, row->values, wanted)) return row;
            return std::optional<KitRow>();
        }
        // Without this check a row the transaction had hidden would come back from the engine,
        // which still holds it.
        if (staged->hides_engine_row(pk)) return std::optional<KitRow>();
    }
    auto rows = engine_rows(table, pk_conditions(table, key), gate);
    if (!rows) return kit_fail(std::move(rows.error()));
    for (KitRow& row : *rows) {
        // Needed even after a key condition, because for a composite key the engine returned every
        // row of the table.
        if (same_pk(table, row.values, wanted)) return std::optional<KitRow>(std::move(row));
    }
    return std::optional<KitRow>();
}

// Chooses the error for a write that found no row. If the transaction hid the row itself, it is
// not found; if the row exists at the transaction's read point or at the newest one, it is a
// conflict; otherwise it is not found. A failure met while finding out is returned in place of
// both.
KitError KitTransaction::missing_row(const Table& table, const PrimaryKeyMap& key) const {
    const auto not_found = [&] { return KitError::with_message(KitErrorKind::Integrity, "row not found in " + table.name); };
    const auto conflict = [&] {
        return KitError::with_message(KitErrorKind::Conflict,
                                      "write-write conflict on " + table.name +
                                          ": the row changed after this transaction began");
    };
    const TableOverlay* staged = overlay(table.name);
    if (staged != nullptr && staged->hides_engine_row(encode_row_pk(table, key_object(key)))) return not_found();
    auto seen = find_by_pk(table, key, Gate::Stored);
    if (!seen) return std::move(seen.error());
    if (*seen) return conflict();
    // The newest point shows what others committed since. A key 7 inserted after this transaction
    // began is missing from its own snapshot but present here, so the answer is conflict.
    auto newest = core::current_read_point(db_->engine()->core());
    if (!newest) return kit_error_from_core_error(newest.error());
    // The database is asked directly, since engine_core_rows reads at the transaction's own point.
    auto rows = db_->scan_rows_where(table.name, pk_conditions(table, key), *newest);
    if (!rows) return std::move(rows.error());
    const json::JsonObject wanted = key_object(key);
    for (const core::Row& row : *rows) {
        auto found = kit_row_from_engine(table, row);
        if (found && same_pk(table, found->values, wanted)) return conflict();
    }
    return not_found();
}

// Gives the row with its stored values, without the select grant or masks, unlike get_by_pk, which
// passes the caller's gate.
KitResult<std::optional<KitRow>> KitTransaction::row_by_pk(std::string_view name, const PrimaryKeyMap& key) const {
    auto table = kit_table(name);
    if (!table) return kit_fail(std::move(table.error()));
    return find_by_pk(**table, key, Gate::Stored);
}

KitResult<std::optional<KitRow>> KitTransaction::get_by_pk(std::string_view name, const json::JsonValue& key) const {
    auto table = kit_table(name);
    if (!table) return kit_fail(std::move(table.error()));
    // The JSON key is matched to the table's key columns first, and a key that does not fit them
    // is a failure, not an absent row.
    auto map = pk_from_json(key, **table);
    if (!map) return kit_fail(std::move(map.error()));
    return find_by_pk(**table, *map, Gate::Caller);
}

KitResult<bool> KitTransaction::pk_exists(std::string_view name, const PrimaryKeyMap& key) const {
    auto table = kit_table(name);
    if (!table) return kit_fail(std::move(table.error()));
    // With no staged row of the table to answer first, a key the key index
    // proves (its row, or no row) answers without the row being decoded.
    if (overlay((*table)->name) == nullptr) {
        const std::vector<QueryCondition> conditions = pk_conditions(**table, key);
        // Null when pk_conditions could not express the key; the full lookup below then decides.
        const auto* pk = conditions.size() == 1 ? std::get_if<QueryCondition::Pk>(&conditions.front().condition) : nullptr;
        if (pk != nullptr) {
            auto at = core::staging_read_point(*engine_txn_);
            if (!at) return kit_fail(kit_error_from_core_error(at.error()));
            auto proven = db_->proven_row_by_pk((*table)->name, pk->value, *at);
            if (!proven) return kit_fail(std::move(proven.error()));
            // A proven key answers true or false at once. An unproven one says nothing yet and
            // falls through to find_by_pk.
            if (proven->proven) return proven->row.has_value();
        }
    }
    auto found = find_by_pk(**table, key, Gate::Stored);
    if (!found) return kit_fail(std::move(found.error()));
    return found->has_value();
}

}  // namespace rerazuder::kit
