#include "core/src/index_ddl/build_row_read.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/src/columnar/native_cell.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

// The build's cells of one run's rows, a page at a time: only the build
// columns' pages are decoded, shared with the page cache.
class RunBuildCells {
public:
    RunBuildCells(std::shared_ptr<const SortedRun> run, std::span<const std::uint16_t> columns)
        : run_(std::move(run)) {
        for (const std::uint16_t id : columns) {
            const auto def = std::find_if(run_->schema().columns.begin(), run_->schema().columns.end(),
                                          [&](const RunColumnDef& c) { return c.id == id; });
            // A column the run was written without: its rows hold no cell.
            if (def != run_->schema().columns.end()) columns_.push_back(*def);
        }
    }

    // The row of the version with its cells into `out`; false when a page
    // could not be decoded (the caller reads the whole row instead, which
    // reports it), with nothing added.
    Result<bool> fill(std::uint64_t row_id, const RunVersion& version, BuildRows& out) {
        if (loaded_ != version.page) {
            if (auto loaded = load(version.page); !loaded || !*loaded) return loaded;
        }
        const std::uint64_t position = page_start_ + version.index;
        for (const auto& [id, values] : values_) {
            if (position >= values->size()) return fail(Error::invalid_argument("row position out of range"));
        }
        out.push_back_cells(RowId{row_id}, version.epoch, version.deleted);
        for (const auto& [id, reader] : readers_) {
            Value cell;
            reader.into(static_cast<std::size_t>(version.index), cell);
            out.add_cell(id, std::move(cell));
        }
        for (const auto& [id, values] : values_) out.add_cell(id, (*values)[position]);
        return true;
    }

private:
    Result<bool> load(std::uint64_t page) {
        loaded_.reset();
        readers_.clear();
        held_.clear();
        values_.clear();
        const ColumnPageHeader* ids = run_->column(kRowIdColumn);
        if (ids == nullptr || page >= ids->pages.size()) return fail(Error::invalid_argument("page seq out of range"));
        const std::uint64_t rows = ids->pages[page].row_count;
        auto start = run_position(*run_, page, 0);
        if (!start) return fail(std::move(start.error()));
        page_start_ = *start;
        for (const RunColumnDef& def : columns_) {
            std::shared_ptr<const NativeColumn> column;
            if (run_->column(def.id) && !run_->page_native(def.id)) {
                // A type without a native form (an embedding, a decimal):
                // the run's whole column, decoded once while the run is
                // open; asking the native decoder would inflate its page for
                // every row only to be refused.
                auto values = run_->column_values(def.id);
                if (!values) return fail(std::move(values.error()));
                values_.emplace_back(def.id, *values);
                continue;
            }
            if (!run_->column(def.id)) {
                column = std::make_shared<const NativeColumn>(NativeColumn::all_null(native_kind_of(def.ty), rows));
            } else {
                auto decoded = PageCache::shared_page(*run_, def.ty, def.id, page, rows, PageAdmission::IfRoom);
                if (!decoded) return false;
                column = std::move(*decoded);
            }
            readers_.emplace_back(def.id, NativeCellReader(*column));
            held_.push_back(std::move(column));
        }
        loaded_ = page;
        return true;
    }

    std::shared_ptr<const SortedRun> run_;
    std::vector<RunColumnDef> columns_;
    std::optional<std::uint64_t> loaded_;
    // The readers point into the held pages.
    std::vector<std::shared_ptr<const NativeColumn>> held_;
    std::vector<std::pair<std::uint16_t, NativeCellReader>> readers_;
    // The columns without a native form, as the run keeps them whole, and
    // the loaded page's first row's position in the run.
    std::vector<std::pair<std::uint16_t, const std::vector<Value>*>> values_;
    std::uint64_t page_start_ = 0;
};

}  // namespace

Result<BuildRows> read_build_rows(const TableEngine& table, const IndexDef& definition) {
    const SnapshotStamp newest{{}, std::numeric_limits<std::uint64_t>::max()};
    const std::vector<std::uint16_t> columns = build_columns(table.schema(), definition);
    auto runs = kept_table_runs(table);
    if (!runs) return fail(std::move(runs.error()));
    std::vector<RunBuildCells> run_cells;
    run_cells.reserve(runs->size());
    // The runs' versions bound the rows read from them, whose cells are kept.
    std::uint64_t run_versions = 0;
    for (std::shared_ptr<const SortedRun>& run : *runs) {
        if (const ColumnPageHeader* ids = run->column(kRowIdColumn)) {
            for (const PageStat& page : ids->pages) run_versions += page.row_count;
        }
        run_cells.emplace_back(std::move(run), columns);
    }
    BuildRows out(columns);
    const std::uint64_t rows = std::min<std::uint64_t>(table.counters().row_count, std::uint64_t{1} << 24);
    out.reserve(static_cast<std::size_t>(rows), static_cast<std::size_t>(std::min(run_versions, rows)));
    // The merge gives each row id once, ascending, expiry aside: a list keeps
    // them in order without a tree node per row.
    auto merged = merge_visible_winners(table, newest, nullptr, [&](const VisibleWinner& winner) -> Result<void> {
        if (const Row* resident = winner.resident_row()) {
            out.push_back_resident(*resident);
            return {};
        }
        if (winner.source >= 2 && winner.source - 2 < run_cells.size() && winner.run_location) {
            auto filled = run_cells[winner.source - 2].fill(winner.row_id, *winner.run_location, out);
            if (!filled) return fail(std::move(filled.error()));
            if (*filled) return {};
        }
        auto whole = winner.row();
        if (!whole) return fail(std::move(whole.error()));
        out.push_back(build_row(*whole, columns));
        return {};
    });
    if (!merged) return fail(std::move(merged.error()));
    return out;
}

}  // namespace rerazuder::core
