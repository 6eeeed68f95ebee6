#include "core/src/table/visible_scan.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/src/columnar/native_cell.h"
#include "core/src/execution/clock.h"
#include "core/src/memtable/memtable.h"
#include "core/src/memtable/memtable_scan.h"
#include "core/src/memtable/tree_walk.h"
#include "core/src/memtable/visibility.h"
#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/ttl.h"
#include "platform/include/memory.h"

namespace rerazuder::core {

// One store's newest visible version of its next row id.
class VisibleSource {
public:
    virtual ~VisibleSource() = default;
    // Moves to the next row id with a visible version; false at the end.
    virtual Result<bool> advance(const CancellationScope* scope) = 0;
    // The current version; for a run only its key, stamps and deleted flag.
    virtual const RowVersion& current() const = 0;
    virtual Result<Row> materialize(const CancellationScope* scope) = 0;
    // Where the current version lies in its run; none for in-memory stores.
    virtual std::optional<RunVersion> run_location() const { return std::nullopt; }
    // The current version's row where the store holds it whole; none for a run.
    virtual const Row* resident_row() const { return nullptr; }
};

namespace {

class MemtableSource final : public VisibleSource {
public:
    MemtableSource(const Memtable& memtable, const SnapshotStamp& at)
        : memtable_(memtable), at_(at), scan_(be_tree_cursor(memtable, at)) {}

    Result<bool> advance(const CancellationScope* scope) override {
        auto next = memtable_scan_next(scan_, scope);
        if (!next) return fail(std::move(next.error()));
        current_ = *next ? (*next)->version : nullptr;
        return current_ != nullptr;
    }
    const RowVersion& current() const override { return *current_; }
    Result<Row> materialize(const CancellationScope*) override { return current_->row; }
    const Row* resident_row() const override { return &current_->row; }

    // Where the memtable is read alone: every row id's newest visible
    // version to `visit` in the scan's own loop, with no step per row. The
    // version handed out is the current one, as after an advance, so a
    // winner read through this source sees its own row.
    template <class Visit>
    Result<void> each(const CancellationScope* scope, Visit&& visit) {
        if (memtable_.frozen->empty()) {
            // The active tree alone: read where it lies, leaf after leaf.
            return each_newest_visible_in_tree(memtable_.active.root, at_, 0, scope,
                                               [&](const RowVersion& newest) -> Result<bool> {
                                                   current_ = &newest;
                                                   if (auto r = visit(newest); !r) return fail(std::move(r.error()));
                                                   return true;
                                               });
        }
        return scan_.each(scope, [&](const RowVersion& newest) -> Result<void> {
            current_ = &newest;
            return visit(newest);
        });
    }

private:
    const Memtable& memtable_;
    SnapshotStamp at_;
    MemtableScan scan_;
    const RowVersion* current_ = nullptr;
};

class MutableRunSource final : public VisibleSource {
public:
    MutableRunSource(const MutableRun& run, const SnapshotStamp& at) : scan_(mutable_run_merge_cursor(run, at)) {}

    Result<bool> advance(const CancellationScope*) override {
        auto next = mutable_run_scan_next(scan_);
        current_ = next ? next->version : nullptr;
        return current_ != nullptr;
    }
    const RowVersion& current() const override { return *current_; }
    Result<Row> materialize(const CancellationScope*) override { return current_->row; }
    const Row* resident_row() const override { return &current_->row; }

private:
    MutableRunScan scan_;
    const RowVersion* current_ = nullptr;
};

using MutableRunSlots = std::vector<std::optional<MutableRunEntry>>;

// The layers of a mutable run in list order (frozen ones oldest first, then
// the active one) where each holds only row ids above every row id of the
// layers before it, as bulk loads one after another leave them; none
// otherwise. Empty layers are left out.
std::optional<std::vector<const MutableRunSlots*>> layers_in_row_id_order(const MutableRun& run) {
    std::vector<const MutableRunSlots*> layers;
    std::optional<uint64_t> highest;
    auto take = [&](const MutableRunLayer& layer) {
        const MutableRunSlots& slots = layer.slots.slots();
        const auto first = std::find_if(slots.begin(), slots.end(), [](const auto& slot) { return slot.has_value(); });
        if (first == slots.end()) return true;
        if (highest && (*first)->version.row_id() <= *highest) return false;
        const auto last = std::find_if(slots.rbegin(), slots.rend(), [](const auto& slot) { return slot.has_value(); });
        highest = (*last)->version.row_id();
        layers.push_back(&slots);
        return true;
    };
    for (const auto& frozen : *run.frozen) {
        if (!take(*frozen)) return std::nullopt;
    }
    if (!take(run.active)) return std::nullopt;
    return layers;
}

// A mutable run whose layers follow one another in row-id order, walked
// slot after slot and layer after layer: each row id's versions lie in
// adjacent slots of one layer, offered in slot order as the layers' merge
// offers them, so the same version wins with no heap between layers.
class OrderedLayersSource final : public VisibleSource {
public:
    OrderedLayersSource(std::vector<const MutableRunSlots*> layers, const SnapshotStamp& at)
        : layers_(std::move(layers)), at_(at) {}

    Result<bool> advance(const CancellationScope*) override {
        current_ = nullptr;
        while (current_ == nullptr) {
            if (layer_ == layers_.size()) return false;
            const MutableRunSlots& slots = *layers_[layer_];
            while (next_ < slots.size() && !slots[next_]) ++next_;
            if (next_ == slots.size()) {
                ++layer_;
                next_ = 0;
                continue;
            }
            const uint64_t row_id = slots[next_]->version.row_id();
            for (; next_ < slots.size(); ++next_) {
                if (!slots[next_]) continue;
                if (slots[next_]->version.row_id() != row_id) break;
                keep_newest_visible(at_, current_, slots[next_]->version);
            }
        }
        return true;
    }
    const RowVersion& current() const override { return *current_; }
    Result<Row> materialize(const CancellationScope*) override { return current_->row; }
    const Row* resident_row() const override { return &current_->row; }

private:
    std::vector<const MutableRunSlots*> layers_;
    std::size_t layer_ = 0;
    std::size_t next_ = 0;
    SnapshotStamp at_;
    const RowVersion* current_ = nullptr;
};

// The memtable alone: its own scan already yields each row id's newest
// visible version, so nothing is left to merge; `live` sees each one that is
// not a deletion.
template <class Live>
Result<void> each_memtable_winner(MemtableSource& memtable, const CancellationScope* scope, Live&& live) {
    if (auto r = cancellation_status(scope, 0); !r) return r;
    uint64_t taken = 0;
    auto walked = memtable.each(scope, [&](const RowVersion& newest) -> Result<void> {
        if (auto r = cancellation_status(scope, taken++); !r) return r;
        // The scan yields only visible versions: no second check.
        if (newest.row.deleted) return {};
        return live(newest);
    });
    if (!walked) return walked;
    if (scope != nullptr) return check_cancellation(*scope);
    return {};
}

bool memtable_alone(const TableEngine& table) {
    return table.files().run_refs.empty() && mutable_run_len(table.memory().mutable_run) == 0;
}

// The lowest row id in the node's subtree: its buffer's lowest and that of
// the first child holding any version, as children hold ascending keys.
std::optional<uint64_t> lowest_row_id(const TreeNode& node) {
    std::optional<uint64_t> lowest;
    if (node.is_leaf()) {
        if (!node.entries.empty()) lowest = node.entries.front().row_id();
        return lowest;
    }
    for (const RowVersion& buffered : node.buffer) {
        if (!lowest || buffered.row_id() < *lowest) lowest = buffered.row_id();
    }
    for (const TreeNode& child : node.children) {
        if (const std::optional<uint64_t> below = lowest_row_id(child)) {
            if (!lowest || *below < *lowest) lowest = below;
            break;
        }
    }
    return lowest;
}

// The lowest row id of any version in the memtable, visible or not; none
// when it is empty.
std::optional<uint64_t> memtable_lowest_row_id(const Memtable& memtable) {
    std::optional<uint64_t> lowest = lowest_row_id(memtable.active.root);
    for (const auto& frozen : *memtable.frozen) {
        if (frozen->layer().empty()) continue;
        const uint64_t first = frozen->layer().key(0).row_id;
        if (!lowest || first < *lowest) lowest = first;
    }
    return lowest;
}

// The highest row id of any version in the mutable run, visible or not;
// none when it is empty. A layer's slots ascend, so its last occupied one
// holds its highest.
std::optional<uint64_t> mutable_run_highest_row_id(const MutableRun& run) {
    std::optional<uint64_t> highest;
    auto take = [&](const MutableRunLayer& layer) {
        const auto& slots = layer.slots.slots();
        for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
            if (!*slot) continue;
            if (!highest || (*slot)->version.row_id() > *highest) highest = (*slot)->version.row_id();
            return;
        }
    };
    for (const auto& frozen : *run.frozen) take(*frozen);
    take(run.active);
    return highest;
}

// Whether the table is its two memory stores alone, with every version of
// the mutable run below every version of the memtable: no row id is then in
// both, and the mutable run's rows followed by the memtable's are row-id
// order with nothing to merge (rows bulk loaded, then rows written one by one).
// An empty memtable (drained into the mutable run) is apart from any.
bool memory_stores_apart(const TableEngine& table) {
    if (!table.files().run_refs.empty()) return false;
    const std::optional<uint64_t> highest = mutable_run_highest_row_id(table.memory().mutable_run);
    const std::optional<uint64_t> lowest = memtable_lowest_row_id(table.memory().memtable);
    return highest && (!lowest || *highest < *lowest);
}

// A run's versions come in (row id, epoch) order; the versions of one row id
// are resolved here and only the winner's cells are ever decoded.
class RunSource final : public VisibleSource {
public:
    RunSource(std::shared_ptr<const SortedRun> run, const SnapshotStamp& at)
        : run_(std::move(run)), cursor_(*run_, true), at_(at) {}

    Result<bool> advance(const CancellationScope* scope) override {
        for (;;) {
            if (!pending_) {
                if (exhausted_) return false;
                auto next = cursor_.next(scope);
                if (!next) return fail(std::move(next.error()));
                if (!*next) {
                    exhausted_ = true;
                    return false;
                }
                pending_ = **next;
            }
            const uint64_t row_id = pending_->row_id;
            bool found = false;
            while (pending_ && pending_->row_id == row_id) {
                // Headers only, cells never: the two reused for every version
                // rather than a row made and dropped for each.
                set_header(candidate_, *pending_);
                const RowVersion* best = found ? &best_ : nullptr;
                keep_newest_visible(at_, best, candidate_);
                if (best == &candidate_) {
                    set_header(best_, *pending_);
                    best_at_ = *pending_;
                    found = true;
                }
                auto next = cursor_.next(scope);
                if (!next) return fail(std::move(next.error()));
                pending_ = *next;
                if (!pending_) exhausted_ = true;
            }
            if (found) return true;
        }
    }
    const RowVersion& current() const override { return best_; }
    std::optional<RunVersion> run_location() const override { return best_at_; }
    Result<Row> materialize(const CancellationScope* scope) override {
        auto version = cursor_.row(best_at_, scope);
        if (!version) return fail(std::move(version.error()));
        version->row.row_id = best_.row.row_id;
        version->row.committed_epoch = best_.row.committed_epoch;
        version->row.deleted = best_.row.deleted;
        return std::move(version->row);
    }

private:
    static void set_header(RowVersion& out, const RunVersion& v) {
        out.row.row_id = RowId{v.row_id};
        out.row.committed_epoch = v.epoch;
        out.row.deleted = v.deleted;
        out.commit_ts = v.commit_hlc;
    }

    std::shared_ptr<const SortedRun> run_;  // the cursor holds it by reference
    RunVersionCursor cursor_;
    SnapshotStamp at_;
    std::optional<RunVersion> pending_;  // the first version of the next row id
    bool exhausted_ = false;
    RowVersion best_;
    RowVersion candidate_;
    RunVersion best_at_;
};

// Writes the cells of `index` into `cells`, keeping what each cell already
// holds for reuse. False when `cells` also held columns the page has none of
// (a row read another way); cleared, a second call then succeeds. The cells
// are walked alongside the columns: a refilled row finds each cell where
// the last row left it, an emptied one takes each at its end.
bool refill_cells(ColumnMap& cells, std::span<const std::pair<uint16_t, NativeCellReader>> columns,
                  std::size_t index) {
    cells.reserve(columns.size());
    auto cell = cells.begin();
    for (const auto& [id, column] : columns) {
        if (cell == cells.end() || cell->first != id) cell = cells.try_emplace(id).first;
        column.into(index, cell->second);
        ++cell;
    }
    return cells.size() == columns.size();
}

// A visitor that keeps every row it is handed (a collector) takes each as
// its own (`visit(Row&&)`): built straight from the page's columns, a kept
// row costs its cells' construction and no refill and copy of a row the
// scan keeps.
template <class Visit>
concept KeepsEveryRow = requires { typename Visit::keeps_every_row; };

// A table that is one run with nothing in memory: the run's visible rows
// (chosen by the run scan, the same rule the merge applies) built page by
// page from its decoded columns, with no per-version merge. A page whose
// columns have no native form is read row by row, as the version cursor
// reads it. A visitor that keeps every row is handed each built afresh;
// any other sees each as a const lvalue, refilled in place for the next, so
// a row it only looks at costs no allocation of its own.
template <class Visit>
Result<void> scan_single_run_rows(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                                  const CancellationScope* scope, Visit& visit) {
    auto opened = kept_table_run(table, table.files().run_refs.front().run_id);
    if (!opened) return fail(std::move(opened.error()));
    const SortedRun& run = **opened;
    // A run the read point sees whole (every row once, each live) is walked
    // page by page with its row-id pages as the cache holds them: no list of
    // positions and row ids is built first. A run whose row-id pages do not
    // hold its rows is read as the run scan reads it.
    auto whole = run_wholly_visible(run, at);
    if (!whole) return fail(std::move(whole.error()));
    const ColumnPageHeader* id_pages = run.column(kRowIdColumn);
    if (*whole && id_pages != nullptr && !id_pages->pages.empty()) {
        uint64_t held_rows = 0;
        for (const PageStat& stat : id_pages->pages) held_rows += stat.row_count;
        *whole = held_rows == run.header().row_count;
    } else {
        *whole = false;
    }
    RunScan scan;
    if (!*whole) {
        auto scanned = scan_run(run, at);
        if (!scanned) return fail(std::move(scanned.error()));
        scan = std::move(*scanned);
    }
    auto page_rows = run.page_row_counts();
    if (!page_rows) return fail(std::move(page_rows.error()));
    std::vector<uint64_t> page_start;
    page_start.reserve(page_rows->size());
    uint64_t first = 0;
    for (uint64_t rows : *page_rows) {
        page_start.push_back(first);
        first += rows;
    }
    const auto& defs = run.schema().columns;
    // The page's columns as the decoded-page cache holds them, shared rather
    // than copied per scan; the readers and `epochs` point into them. The
    // scan streams its pages: one it decodes is kept only where the cache
    // has room, never in place of another.
    std::vector<std::shared_ptr<const NativeColumn>> held;
    std::vector<std::pair<uint16_t, NativeCellReader>> readers;
    std::vector<int64_t> assigned_epochs;
    std::span<const int64_t> epochs;
    bool row_by_row = false;
    std::optional<uint64_t> loaded;
    auto load = [&](uint64_t page) -> Result<void> {
        const uint64_t rows = (*page_rows)[page];
        readers.clear();
        held.clear();
        row_by_row = false;
        for (const RunColumnDef& def : defs) {
            std::shared_ptr<const NativeColumn> column;
            if (!run.column(def.id)) {
                column = std::make_shared<const NativeColumn>(NativeColumn::all_null(native_kind_of(def.ty), rows));
            } else {
                auto decoded = PageCache::shared_page(run, def.ty, def.id, page, rows, PageAdmission::IfRoom);
                if (!decoded) {
                    row_by_row = true;
                    break;
                }
                column = std::move(*decoded);
            }
            readers.emplace_back(def.id, NativeCellReader(*column));
            held.push_back(std::move(column));
        }
        if (run.assigned_epoch()) {
            assigned_epochs.assign(rows, static_cast<int64_t>(*run.assigned_epoch()));
            epochs = assigned_epochs;
        } else {
            auto decoded = PageCache::shared_page(run, TypeId(TypeKind::Int64), kEpochColumn, page, rows,
                                                       PageAdmission::IfRoom);
            if (!decoded) return fail(std::move(decoded.error()));
            const auto* data = std::get_if<NativeInt64>(&(*decoded)->storage());
            if (data == nullptr) return fail(Error::invalid_argument("sys epoch not int64"));
            epochs = data->data;
            held.push_back(std::move(*decoded));
        }
        loaded = page;
        return {};
    };
    Row row;
    // Row `index` of `page`, whose row id is `row_id`, to the visitor.
    auto emit = [&](std::size_t page, uint64_t index, uint64_t row_id) -> Result<void> {
        if (loaded != page) {
            if (auto r = load(page); !r) return r;
        }
        if (index >= epochs.size()) return fail(Error::invalid_argument("visible position outside its epoch page"));
        if (row_by_row) {
            auto read = read_row_at(run, page, index);
            if (!read) return fail(std::move(read.error()));
            row = std::move(read->row);
        } else if constexpr (KeepsEveryRow<Visit>) {
            row.columns.clear();
            row.columns.reserve(readers.size());
            for (const auto& [id, column] : readers) row.columns.try_emplace(id, column.get(index));
        } else {
            // Refilled in place: the cells (and a text cell's buffer) are
            // left to the next row, so a row costs no allocation of its own.
            if (!refill_cells(row.columns, readers, static_cast<std::size_t>(index))) {
                row.columns.clear();
                refill_cells(row.columns, readers, static_cast<std::size_t>(index));
            }
        }
        row.row_id = RowId{row_id};
        row.committed_epoch = static_cast<uint64_t>(epochs[index]);
        row.deleted = false;
        if (is_expired(table.counters().ttl, row, now)) return {};
        if constexpr (KeepsEveryRow<Visit>) {
            return visit(std::move(row));
        } else {
            return visit(std::as_const(row));
        }
    };
    if (*whole) {
        const TypeId& id_type = run.column_type(kRowIdColumn);
        uint64_t item = 0;
        for (std::size_t page = 0; page < page_rows->size(); ++page) {
            const uint64_t rows = (*page_rows)[page];
            if (rows == 0) continue;
            auto id_page = PageCache::shared_page(run, id_type, kRowIdColumn, page, rows, PageAdmission::IfRoom);
            if (!id_page) return fail(std::move(id_page.error()));
            const auto* ids = std::get_if<NativeInt64>(&(*id_page)->storage());
            if (ids == nullptr) return fail(Error::invalid_argument("sys row_id not int64"));
            if (ids->data.size() != rows) return fail(Error::invalid_argument("visible position outside the run's pages"));
            for (uint64_t index = 0; index < rows; ++index) {
                if (auto r = cancellation_status(scope, item++); !r) return r;
                if (auto r = emit(page, index, static_cast<uint64_t>(ids->data[index])); !r) return r;
            }
        }
    } else {
        std::size_t page = 0;
        for (std::size_t i = 0; i < scan.positions.size(); ++i) {
            if (auto r = cancellation_status(scope, i); !r) return r;
            const uint64_t position = scan.positions[i];
            while (page + 1 < page_start.size() && page_start[page + 1] <= position) ++page;
            if (page >= page_rows->size() || position - page_start[page] >= (*page_rows)[page]) {
                return fail(Error::invalid_argument("visible position outside the run's pages"));
            }
            if (auto r = emit(page, position - page_start[page], scan.row_ids[i]); !r) return r;
        }
    }
    if (scope != nullptr) return check_cancellation(*scope);
    return {};
}

}  // namespace

Result<void> cancellation_status(const CancellationScope* scope, uint64_t item) {
    if (scope == nullptr || (item & 0xFF) != 0) return {};
    return check_cancellation(*scope);
}

Result<Row> VisibleWinner::row() const { return from_->materialize(scope_); }

const Row* VisibleWinner::resident_row() const { return from_->resident_row(); }

Result<void> merge_visible_winners(const TableEngine& table, const SnapshotStamp& at, const CancellationScope* scope,
                                   const WinnerVisitor& visit) {
    if (memtable_alone(table)) {
        MemtableSource memtable(table.memory().memtable, at);
        return each_memtable_winner(memtable, scope, [&](const RowVersion& newest) {
            return visit(VisibleWinner(newest.row_id(), 0, std::nullopt, &memtable, scope));
        });
    }
    if (memory_stores_apart(table)) {
        // Source indexes as the merge would give them: the memtable 0, the mutable run 1.
        const MutableRun& run = table.memory().mutable_run;
        std::unique_ptr<VisibleSource> mutable_run;
        if (auto layers = layers_in_row_id_order(run)) {
            mutable_run = std::make_unique<OrderedLayersSource>(std::move(*layers), at);
        } else {
            mutable_run = std::make_unique<MutableRunSource>(run, at);
        }
        for (uint64_t taken = 0;; ++taken) {
            if (auto r = cancellation_status(scope, taken); !r) return r;
            auto more = mutable_run->advance(scope);
            if (!more) return fail(std::move(more.error()));
            if (!*more) break;
            if (mutable_run->current().row.deleted) continue;
            if (auto r = visit(VisibleWinner(mutable_run->current().row_id(), 1, std::nullopt, mutable_run.get(), scope));
                !r) {
                return r;
            }
        }
        MemtableSource memtable(table.memory().memtable, at);
        return each_memtable_winner(memtable, scope, [&](const RowVersion& newest) {
            return visit(VisibleWinner(newest.row_id(), 0, std::nullopt, &memtable, scope));
        });
    }
    // Priority order: an earlier source wins a tie.
    std::vector<std::unique_ptr<VisibleSource>> sources;
    sources.reserve(table.files().run_refs.size() + 2);
    if (auto r = cancellation_status(scope, 0); !r) return r;
    sources.push_back(std::make_unique<MemtableSource>(table.memory().memtable, at));
    sources.push_back(std::make_unique<MutableRunSource>(table.memory().mutable_run, at));
    for (const RunRef& ref : table.files().run_refs) {
        if (auto r = cancellation_status(scope, 0); !r) return r;
        auto run = kept_table_run(table, ref.run_id);
        if (!run) return fail(std::move(run.error()));
        sources.push_back(std::make_unique<RunSource>(std::move(*run), at));
    }
    std::vector<bool> live(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto primed = sources[i]->advance(scope);
        if (!primed) return fail(std::move(primed.error()));
        live[i] = *primed;
    }
    uint64_t taken = 0;
    for (;; ++taken) {
        // The smallest row id, how many sources hold it, and the smallest
        // of the others.
        std::optional<uint64_t> row_id;
        std::size_t holders = 0;
        std::size_t alone = 0;
        std::optional<uint64_t> others_next;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (!live[i]) continue;
            const uint64_t id = sources[i]->current().row_id();
            if (!row_id || id < *row_id) {
                others_next = row_id;
                row_id = id;
                holders = 1;
                alone = i;
            } else if (id == *row_id) {
                ++holders;
            } else if (!others_next || id < *others_next) {
                others_next = id;
            }
        }
        if (!row_id) break;
        if (auto r = cancellation_status(scope, taken); !r) return r;
        // The rows one source alone holds below every other source's next
        // row are its own winners: taken from it in one stretch, without
        // asking the other sources again for each.
        if (holders == 1) {
            VisibleSource& source = *sources[alone];
            for (bool first = true;; first = false) {
                const uint64_t id = source.current().row_id();
                if (others_next && id >= *others_next) break;
                if (!first) {
                    ++taken;
                    if (auto r = cancellation_status(scope, taken); !r) return r;
                }
                const RowVersion* best = nullptr;
                keep_newest_visible(at, best, source.current());
                if (best != nullptr && !best->row.deleted) {
                    if (auto r = visit(VisibleWinner(id, alone, source.run_location(), &source, scope)); !r) return r;
                }
                auto more = source.advance(scope);
                if (!more) return fail(std::move(more.error()));
                if (!*more) {
                    live[alone] = false;
                    break;
                }
            }
            continue;
        }
        // Offered from the last source to the first: the rule keeps the
        // later offer of equally new versions, so the earlier source wins.
        const RowVersion* best = nullptr;
        std::size_t winner = 0;
        for (std::size_t i = sources.size(); i-- > 0;) {
            if (!live[i] || sources[i]->current().row_id() != *row_id) continue;
            const RowVersion* before = best;
            keep_newest_visible(at, best, sources[i]->current());
            if (best != before) winner = i;
        }
        if (best != nullptr && !best->row.deleted) {
            if (auto r = visit(VisibleWinner(*row_id, winner, sources[winner]->run_location(), sources[winner].get(), scope));
                !r) {
                return r;
            }
        }
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (!live[i] || sources[i]->current().row_id() != *row_id) continue;
            auto more = sources[i]->advance(scope);
            if (!more) return fail(std::move(more.error()));
            live[i] = *more;
        }
    }
    if (scope != nullptr) return check_cancellation(*scope);
    return {};
}

namespace {

// The visible rows in order: an in-memory row is handed over where it lies
// (`visit(const Row&)`), a row the merge decoded from a run as the scan's
// own (`visit(Row&&)`), so a collector copies only what it must; a single
// run's rows come as `const Row&` from the row the scan refills.
template <class Visit>
Result<void> scan_rows(const TableEngine& table, const SnapshotStamp& at, int64_t now, const CancellationScope* scope,
                       Visit& visit) {
    if (in_memory_version_count(table) == 0 && table.files().run_refs.size() == 1) {
        return scan_single_run_rows(table, at, now, scope, visit);
    }
    if (memtable_alone(table)) {
        // Each row is handed to the visitor where it lies, with no winner
        // between them.
        MemtableSource memtable(table.memory().memtable, at);
        return each_memtable_winner(memtable, scope, [&](const RowVersion& newest) -> Result<void> {
            if (is_expired(table.counters().ttl, newest.row, now)) return {};
            return visit(newest.row);
        });
    }
    return merge_visible_winners(table, at, scope, [&](const VisibleWinner& winner) -> Result<void> {
        // An in-memory row is judged before anything is copied.
        if (const Row* resident = winner.resident_row()) {
            if (is_expired(table.counters().ttl, *resident, now)) return {};
            return visit(*resident);
        }
        auto row = winner.row();
        if (!row) return fail(std::move(row.error()));
        if (is_expired(table.counters().ttl, *row, now)) return {};
        return visit(std::move(*row));
    });
}

// Keeps every row: a copy of one handed over where it lies, the row itself
// when it is the scan's own.
struct RowCollector {
    using keeps_every_row = void;
    std::vector<Row>& rows;
    Result<void> operator()(const Row& row) {
        rows.push_back(row);
        return {};
    }
    Result<void> operator()(Row&& row) {
        rows.push_back(std::move(row));
        return {};
    }
};

}  // namespace

Result<void> scan_visible_rows(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                               const CancellationScope* scope, const VisibleRowVisitor& visit) {
    auto by_reference = [&](const Row& row) { return visit(row); };
    return scan_rows(table, at, now, scope, by_reference);
}

Result<VisibleRowRefs> collect_visible_row_refs(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                                                const CancellationScope* scope) {
    VisibleRowRefs out;
    out.rows.reserve(static_cast<std::size_t>(std::min<uint64_t>(table.counters().row_count, uint64_t{1} << 24)));
    if (memtable_alone(table)) {
        MemtableSource memtable(table.memory().memtable, at);
        auto listed = each_memtable_winner(memtable, scope, [&](const RowVersion& newest) -> Result<void> {
            if (!is_expired(table.counters().ttl, newest.row, now)) out.rows.push_back(&newest.row);
            return {};
        });
        if (!listed) return fail(std::move(listed.error()));
        return out;
    }
    auto merged = merge_visible_winners(table, at, scope, [&](const VisibleWinner& winner) -> Result<void> {
        if (const Row* resident = winner.resident_row()) {
            if (!is_expired(table.counters().ttl, *resident, now)) out.rows.push_back(resident);
            return {};
        }
        auto row = winner.row();
        if (!row) return fail(std::move(row.error()));
        if (is_expired(table.counters().ttl, *row, now)) return {};
        out.rows.push_back(&out.decoded.emplace_back(std::move(*row)));
        return {};
    });
    if (!merged) return fail(std::move(merged.error()));
    return out;
}

namespace {

// Hands the rows on a block at a time: an in-memory row where it lies, a
// row the scan built as its own kept for the block. It keeps every row it
// is handed, so a single run's rows come built afresh, never refilled in
// place under a pointer the block holds.
class RowBlockCollector {
public:
    using keeps_every_row = void;

    explicit RowBlockCollector(const VisibleRowBlockVisitor& visit) : visit_(visit) {
        block_.reserve(kVisibleRowBlock);
        // Room for a whole block: a decoded row never moves while the block
        // points at it.
        decoded_.reserve(kVisibleRowBlock);
    }
    Result<void> operator()(const Row& row) { return take(&row); }
    Result<void> operator()(Row&& row) { return take(&decoded_.emplace_back(std::move(row))); }
    Result<void> flush() {
        if (block_.empty()) return {};
        auto seen = visit_(std::span<const Row* const>(block_));
        block_.clear();
        decoded_.clear();
        return seen;
    }

private:
    Result<void> take(const Row* row) {
        block_.push_back(row);
        if (block_.size() < kVisibleRowBlock) return {};
        return flush();
    }

    const VisibleRowBlockVisitor& visit_;
    std::vector<const Row*> block_;
    std::vector<Row> decoded_;
};

}  // namespace

Result<void> scan_visible_row_blocks(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                                     const CancellationScope* scope, const VisibleRowBlockVisitor& visit) {
    RowBlockCollector collect(visit);
    if (auto scanned = scan_rows(table, at, now, scope, collect); !scanned) return scanned;
    return collect.flush();
}

Result<std::vector<Row>> collect_visible_rows(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                                              const CancellationScope* scope) {
    std::vector<Row> rows;
    // The live-row count is a hint: versions newer than the read point and
    // expired rows make it differ.
    rows.reserve(static_cast<std::size_t>(std::min<uint64_t>(table.counters().row_count, uint64_t{1} << 24)));
    // Filled in order right away: faulted in 4 KiB at a time, its pages
    // were a quarter of the page faults of collecting rows from memory.
    // Kept on huge pages: a million-row scan was ~15-25% faster on them.
    platform::advise_huge_pages(rows.data(), rows.capacity() * sizeof(Row));
    RowCollector collect{rows};
    auto scanned = scan_rows(table, at, now, scope, collect);
    if (!scanned) return fail(std::move(scanned.error()));
    return rows;
}

Result<std::vector<Row>> collect_matching_rows(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                                               const VisibleRowFilter& keep, const CancellationScope* scope) {
    std::vector<Row> rows;
    uint64_t item = 0;
    // A row is judged in place and copied only when kept.
    auto judge = [&](const Row& row) -> Result<bool> {
        if (auto live = cancellation_status(scope, item++); !live) return fail(std::move(live.error()));
        if (!keep) return true;
        return keep(row);
    };
    struct Collect {
        std::vector<Row>& rows;
        decltype(judge)& keeps;
        Result<void> operator()(const Row& row) {
            auto kept = keeps(row);
            if (!kept) return fail(std::move(kept.error()));
            if (*kept) rows.push_back(row);
            return {};
        }
        Result<void> operator()(Row&& row) {
            auto kept = keeps(row);
            if (!kept) return fail(std::move(kept.error()));
            if (*kept) rows.push_back(std::move(row));
            return {};
        }
    } collect{rows, judge};
    auto scanned = scan_rows(table, at, now, scope, collect);
    if (!scanned) return fail(std::move(scanned.error()));
    return rows;
}

Result<std::vector<Row>> collect_visible_rows_now(const TableEngine& table, const SnapshotStamp& at) {
    return collect_visible_rows(table, at, unix_nanos_now());
}

}  // namespace rerazuder::core
