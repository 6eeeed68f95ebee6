#pragma once

// What the kit's query evaluator may read beyond the row in hand: a source
// of table rows, the named row sets of common table expressions and the
// kit schema. Every select, filter and subquery of one statement shares one
// context, unchanged, so a filter means the same thing wherever it runs.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/conditions.h"
#include "core/include/reads/text_cell_filter.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/kit_schema.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/query/filter_translation.h"
#include "kit/src/txn/staged_write.h"

namespace rerazuder::kit {

class ColumnRows;
enum class ValueOrder : uint8_t;

class RowSource {
public:
    virtual ~RowSource() = default;
    // All rows of the table as the reader sees them for no conditions,
    // otherwise the rows that satisfy every condition.
    [[nodiscard]] virtual KitResult<std::vector<KitRow>> rows(
        std::string_view table, const std::vector<core::QueryCondition>& conditions) const = 0;
    // Whether conditions on stored values may pick the table's rows. Not
    // where the reader sees a column masked: picking rows by the stored value
    // would reveal what the mask hides.
    [[nodiscard]] virtual bool takes_conditions(std::string_view /*table*/) const { return true; }
    // The indexes of the table's the engine holds, which alone answer
    // index conditions; by default all the schema names.
    [[nodiscard]] virtual EngineIndexes engine_indexes(const Table& table) const {
        return EngineIndexes::named_by(table);
    }
    // Hands `visit` every row that rows() gives for no conditions, in the
    // same order, as an object of just `columns` (each present, null where
    // the row has no cell), without building whole rows; true when it did.
    // False, having visited nothing, where the reader cannot read columns
    // alone (rows it wrote, a read gate on the table): the caller then reads
    // whole rows. The object visited is reused from row to row.
    using NarrowRowVisitor = std::function<KitResult<void>(const platform::json::JsonObject&)>;
    [[nodiscard]] virtual KitResult<bool> visit_narrow_rows(std::string_view /*table*/,
                                                            const std::vector<std::string>& /*columns*/,
                                                            const NarrowRowVisitor& /*visit*/) const {
        return false;
    }
    // Hands `visit` the table's rows as ColumnRows, once; true when it did.
    // False, having visited nothing, where visit_narrow_rows would refuse or
    // a column does not read alone. `columns` are the ones the visit asks
    // cells of (every column when empty); a whole row may then be looked up
    // by its key rather than read with the rest. With conditions, the rows
    // are those rows() gives for them, and false also where the engine does
    // not read those as columns. A row some test of `leave_out` passes over
    // may be missing from the rows handed (the others keep their order):
    // tests the visit's own filter implies, so that rows it would drop are
    // not gathered.
    using ColumnRowsVisitor = std::function<KitResult<void>(const ColumnRows&)>;
    [[nodiscard]] virtual KitResult<bool> visit_column_rows(std::string_view /*table*/,
                                                            const std::vector<std::string>& /*columns*/,
                                                            const std::vector<core::QueryCondition>& /*conditions*/,
                                                            const std::vector<core::TextCellEquals>& /*leave_out*/,
                                                            const ColumnRowsVisitor& /*visit*/) const {
        return false;
    }
};

// Every row rows() gives for no conditions, column by column, in the same
// order: a reader looks at the columns it needs of every row and builds the
// rest only for the rows it keeps. Valid only inside the visit it is handed
// to.
class ColumnRows {
public:
    virtual ~ColumnRows() = default;
    virtual std::size_t size() const = 0;
    // The columns read, in declared order.
    virtual const std::vector<std::string>& names() const = 0;
    // Row `row`'s cell of column `column` (an index into names()) as a row
    // read shows it, into `out`.
    [[nodiscard]] virtual KitResult<void> cell(std::size_t column, std::size_t row,
                                               platform::json::JsonValue& out) const = 0;
    // Row `row` whole, as a row read shows it (without its row id where it
    // is built from the columns).
    [[nodiscard]] virtual KitResult<KitRow> row(std::size_t row) const = 0;
    // Row `row`'s cell of `column` where it lies, as cell shows it: a
    // number, a string's text or null (neither set); false where cell must
    // make it.
    [[nodiscard]] virtual bool cell_in_place(std::size_t /*column*/, std::size_t /*row*/,
                                             std::optional<platform::json::JsonNumber>& /*number*/,
                                             std::optional<std::string_view>& /*text*/) const {
        return false;
    }
    // Whether row() builds a row of the columns read, in names() order, from
    // their cells (every column was read).
    virtual bool rows_of_cells() const { return false; }
    // Counts `rows` made from the cells by the caller, as row() counts those
    // it builds.
    virtual void count_rows_made(std::size_t /*rows*/) const {}
    // compare_json_values of row `row`'s cell of `column` (as cell shows it)
    // and `value`, told without making the cell; none where it must be made.
    [[nodiscard]] virtual std::optional<ValueOrder> order_against(std::size_t /*column*/, std::size_t /*row*/,
                                                                  const platform::json::JsonValue& /*value*/) const {
        return std::nullopt;
    }
    // Whether comparison `kind` (eq, ne, gt, gte, lt, lte) of each row's
    // cell of `column` with `value` holds, one entry a row, into `holds`,
    // told over the column at once; false, `holds` untouched, where the
    // cells must be told one by one.
    [[nodiscard]] virtual bool compare_all(std::size_t /*column*/, ExprKind /*kind*/,
                                           const platform::json::JsonValue& /*value*/,
                                           std::vector<uint8_t>& /*holds*/) const {
        return false;
    }
    // sort_order of the cell and `value` likewise.
    [[nodiscard]] virtual std::optional<int> sort_against(std::size_t /*column*/, std::size_t /*row*/,
                                                          const platform::json::JsonValue& /*value*/) const {
        return std::nullopt;
    }
};

// Whether the evaluator takes its fast roads (column-first selects, the
// engine's aggregate answers); off only to compare their answers with the
// plain roads'.
bool fast_roads_enabled();
void set_fast_roads_enabled(bool enabled);

struct QueryContext {
    const RowSource* source = nullptr;
    // A named row set shadows a stored table of the same name.
    std::map<std::string, std::vector<KitRow>, std::less<>> named_rows;
    const Schema* schema = nullptr;
    // The rows of a select carry their row ids (a write goes on to change
    // them): the column-first road, which gives none, stays off.
    bool keeps_row_ids = false;

    const std::vector<KitRow>* named(std::string_view name) const {
        const auto found = named_rows.find(name);
        return found == named_rows.end() ? nullptr : &found->second;
    }
    // The schema's table of that name, or nullptr (also without a schema).
    const Table* table(std::string_view name) const { return schema ? schema->table(name) : nullptr; }
    // The table when its filters may go to the engine as conditions, else
    // nullptr: the filter is then evaluated on every row the reader sees.
    const Table* translatable(std::string_view name) const {
        if (source != nullptr && !source->takes_conditions(name)) return nullptr;
        return table(name);
    }
    // What the engine holds of the table's indexes, read once per query.
    EngineIndexes engine_indexes(const Table& table) const {
        return source != nullptr ? source->engine_indexes(table) : EngineIndexes::named_by(table);
    }
};

}  // namespace rerazuder::kit
