#include "core/src/sorted_run/access/point_reads.h"

#include <algorithm>
#include <array>
#include <span>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/src/columnar/native_cell.h"
#include "core/src/sorted_run/access/cell_prefetch.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/access/version_choice.h"
#include "core/src/sorted_run/commit_hlc_cell.h"

namespace rerazuder::core {
namespace {

Error missing_row_ids() { return Error::column_not_found(fmt::format("column {}", kRowIdColumn)); }

bool is_true(const std::optional<Value>& cell) { return cell && cell->kind() == ValueKind::Bool && cell->as_bool(); }

// Where `row_id` would sit among the page's `n` ids if they were dense
// between the page's bounds.
std::size_t dense_guess(const PageStat& stat, uint64_t row_id, std::size_t n) {
    if (n == 0 || stat.last_row_id <= stat.first_row_id || row_id <= stat.first_row_id) return 0;
    // A page's offsets and sizes nearly always fit 32 bits: their product
    // then fits 64, and the wide division (a library call) is not needed.
    if (const uint64_t near = row_id - stat.first_row_id, span = stat.last_row_id - stat.first_row_id;
        near <= 0xFFFFFFFFu && n - 1 <= 0xFFFFFFFFu) {
        return static_cast<std::size_t>(std::min<uint64_t>(near * (n - 1) / span, n - 1));
    }
    const auto offset = static_cast<unsigned __int128>(row_id - stat.first_row_id);
    const auto span = static_cast<unsigned __int128>(stat.last_row_id - stat.first_row_id);
    return static_cast<std::size_t>(std::min<unsigned __int128>(offset * (n - 1) / span, n - 1));
}

// The first page whose id bounds reach `row_id` (the pages' bounds ascend).
uint64_t first_page_reaching(const std::vector<PageStat>& pages, uint64_t row_id) {
    return static_cast<uint64_t>(
        std::partition_point(pages.begin(), pages.end(), [&](const PageStat& stat) { return stat.last_row_id < row_id; }) -
        pages.begin());
}

// The entries equal to `wanted` in ascending `values`, searched from where
// an id would sit if the page's ids were dense between its bounds: a page of
// consecutive ids is answered at the first probe, a sparser one by galloping
// from the guess, never worse than a few times a binary search. The guess
// only steers the search; the values decide.
std::pair<std::size_t, std::size_t> equal_range_near(std::span<const int64_t> values, int64_t wanted,
                                                     const PageStat& stat) {
    const std::size_t n = values.size();
    if (n == 0) return {0, 0};
    const std::size_t guess = dense_guess(stat, static_cast<uint64_t>(wanted), n);
    // [lo, hi) holds the first entry not below `wanted`.
    std::size_t lo = 0;
    std::size_t hi = n;
    if (values[guess] < wanted) {
        std::size_t step = 1;
        lo = guess + 1;
        while (lo + step - 1 < n && values[lo + step - 1] < wanted) {
            lo += step;
            step *= 2;
        }
        hi = std::min(n, lo + step);
    } else {
        std::size_t step = 1;
        hi = guess + 1;
        while (hi > step && values[hi - 1 - step] >= wanted) {
            hi -= step;
            step *= 2;
        }
        lo = hi > step ? hi - step : 0;
    }
    const auto begin = values.begin();
    const auto first = std::lower_bound(begin + static_cast<std::ptrdiff_t>(lo), begin + static_cast<std::ptrdiff_t>(hi),
                                        wanted);
    auto last = first;
    // The versions of one id are few: walked, not searched.
    while (last != values.end() && *last == wanted) ++last;
    return {static_cast<std::size_t>(first - begin), static_cast<std::size_t>(last - begin)};
}

// The place of `row_id` in page `page` when the run's ids there are
// consecutive (row_ids_consecutive), found without decoding the page of
// ids; none for any other page, or an id outside its bounds.
std::optional<std::size_t> dense_place(const SortedRun& run, uint64_t page, const PageStat& stat, uint64_t row_id) {
    if (row_id < stat.first_row_id || row_id > stat.last_row_id || !row_ids_consecutive(run, page)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(row_id - stat.first_row_id);
}

// The version at (page, index), the only one of `row_id` in the run: its
// epoch and timestamp read, and none when the read point does not see it.
// `epochs` and `hlcs` are those columns' kept pages where the caller holds
// them (null: found here).
Result<std::optional<VersionLocation>> only_version_at(const SortedRun& run, uint64_t row_id,
                                                       const SnapshotStamp& at, uint64_t page, std::size_t index,
                                                       const KeptPage* epochs = nullptr,
                                                       const KeptPage* hlcs = nullptr) {
    uint64_t epoch = 0;
    if (const std::optional<uint64_t> assigned = run.assigned_epoch()) {
        epoch = *assigned;
    } else if (const std::optional<uint64_t> single = epochs == nullptr ? run.page_single_epoch(page) : std::nullopt) {
        epoch = *single;
    } else {
        if (epochs == nullptr) {
            auto epoch_page = run.kept_page(kEpochColumn, page);
            if (!epoch_page) return fail(std::move(epoch_page.error()));
            epochs = *epoch_page;
        }
        const auto* epoch_data = std::get_if<NativeInt64>(&epochs->column.storage());
        if (!epoch_data) return fail(Error::invalid_argument("sys epoch not int64"));
        if (!epochs->holds(index) || epochs->place(index) >= epoch_data->data.size()) {
            return std::optional<VersionLocation>();
        }
        epoch = static_cast<uint64_t>(epoch_data->data[epochs->place(index)]);
    }
    std::optional<types::HlcTimestamp> hlc;
    if (run.column(kCommitHlcColumn) != nullptr) {
        if (hlcs == nullptr) hlc = run.page_single_commit_ts(page);
        if (hlcs == nullptr && !hlc) {
            auto hlc_page = run.kept_page(kCommitHlcColumn, page);
            if (!hlc_page) return fail(std::move(hlc_page.error()));
            hlcs = *hlc_page;
        }
        if (hlcs != nullptr) hlc = hlc_at(*hlcs, index);
    }
    RowVersion header;
    header.row.row_id = RowId{row_id};
    header.row.committed_epoch = epoch;
    header.commit_ts = hlc;
    if (!is_visible(at, header)) return std::optional<VersionLocation>();
    return std::optional<VersionLocation>(VersionLocation{hlc, epoch, page, index});
}

}  // namespace

Result<uint64_t> run_position(const SortedRun& run, uint64_t page, uint64_t index) {
    const ColumnPageHeader* ids = run.column(kRowIdColumn);
    if (!ids) return fail(missing_row_ids());
    uint64_t position = index;
    for (uint64_t p = 0; p < page && p < ids->pages.size(); ++p) position += ids->pages[p].row_count;
    return position;
}

bool row_ids_consecutive(const SortedRun& run, uint64_t page_seq) {
    if ((run.header().flags & kRunFlagUniqueRowIds) == 0) return false;
    const ColumnPageHeader* ids = run.column(kRowIdColumn);
    if (ids == nullptr || page_seq >= ids->pages.size()) return false;
    const PageStat& stat = ids->pages[page_seq];
    return stat.row_count != 0 && stat.last_row_id >= stat.first_row_id &&
           stat.last_row_id - stat.first_row_id == uint64_t{stat.row_count} - 1;
}

Result<std::optional<VersionLocation>> find_visible_version(const SortedRun& run, uint64_t row_id,
                                                            const SnapshotStamp& at) {
    if (run.header().row_count == 0) return std::optional<VersionLocation>();
    const ColumnPageHeader* ids = run.column(kRowIdColumn);
    if (!ids) return fail(missing_row_ids());
    const bool has_hlc = run.column(kCommitHlcColumn) != nullptr;
    VersionChoice choice;
    std::optional<VersionLocation> found;
    // Rows are stored in row-id order, so the pages' id bounds ascend: the
    // versions of the row id lie in the pages from the first whose bounds
    // reach it up to the last that starts at or before it.
    const std::vector<PageStat>& pages = ids->pages;
    const uint64_t first_page = first_page_reaching(pages, row_id);
    // A unique-row-id run holds the id at most once, and a page of
    // consecutive ids holds it at its distance from the first: its one
    // version is there, seen or not, with no other to choose between.
    if (first_page < pages.size()) {
        if (const std::optional<std::size_t> place = dense_place(run, first_page, pages[first_page], row_id)) {
            return only_version_at(run, row_id, at, first_page, *place);
        }
    }
    for (uint64_t page = first_page; page < pages.size(); ++page) {
        const PageStat& stat = pages[page];
        if (row_id < stat.first_row_id) break;
        if (row_id > stat.last_row_id) continue;
        std::size_t first_index = 0;
        std::size_t last_index = 0;
        if (const std::optional<std::size_t> place = dense_place(run, page, stat, row_id)) {
            first_index = *place;
            last_index = *place + 1;
        } else {
            auto id_page = run.kept_page(kRowIdColumn, page);
            if (!id_page) return fail(std::move(id_page.error()));
            const auto* id_data = std::get_if<NativeInt64>(&(*id_page)->column.storage());
            if (!id_data) return fail(Error::invalid_argument("sys row_id not int64"));
            std::tie(first_index, last_index) = equal_range_near(id_data->data, static_cast<int64_t>(row_id), stat);
        }
        if (first_index == last_index) continue;
        const NativeArray<int64_t>* epochs = nullptr;
        if (!run.assigned_epoch()) {
            auto epoch_page = run.kept_page(kEpochColumn, page);
            if (!epoch_page) return fail(std::move(epoch_page.error()));
            const auto* epoch_data = std::get_if<NativeInt64>(&(*epoch_page)->column.storage());
            if (!epoch_data) return fail(Error::invalid_argument("sys epoch not int64"));
            epochs = &epoch_data->data;
        }
        const KeptPage* hlc_page = nullptr;
        if (has_hlc) {
            auto hlc = run.kept_page(kCommitHlcColumn, page);
            if (!hlc) return fail(std::move(hlc.error()));
            hlc_page = *hlc;
        }
        // The candidates' epoch and timestamp cells are asked for together,
        // so their memory reads overlap instead of following one another.
        if (epochs != nullptr && first_index < epochs->size()) __builtin_prefetch(epochs->data() + first_index);
        if (hlc_page != nullptr) prefetch_page_cell(*hlc_page, first_index);
        for (std::size_t index = first_index; index != last_index; ++index) {
            if (epochs != nullptr && index >= epochs->size()) break;
            const auto hlc = hlc_page != nullptr ? hlc_at(*hlc_page, index) : std::nullopt;
            const auto epoch = epochs != nullptr ? static_cast<uint64_t>((*epochs)[index]) : *run.assigned_epoch();
            // Any number ascending with (page, index) orders the offers.
            const uint64_t order = (page << 32) | index;
            choice.offer(at, version_of(row_id, epoch, hlc), order);
            if (choice.chosen() && choice.chosen()->position == order) {
                found = VersionLocation{hlc, epoch, page, index};
            }
        }
    }
    return found;
}

Result<std::optional<VersionLocation>> find_visible_version(const SortedRun& run, uint64_t row_id,
                                                            const SnapshotStamp& at, const LikelyVersion& likely) {
    if (!likely.exact) return find_visible_version(run, row_id, at);
    return only_version_at(run, row_id, at, likely.page, static_cast<std::size_t>(likely.index), likely.epochs,
                           likely.hlcs);
}

void prefetch_page_cell(const KeptPage& kept, std::size_t page_row) {
    if (!kept.holds(page_row)) return;
    const std::size_t row = kept.place(page_row);
    const NativeColumn& page = kept.column;
    if (!kept.all_valid) {
        const NativeArray<uint8_t>& validity = page.validity();
        if (row / 8 < validity.size()) __builtin_prefetch(validity.data() + row / 8);
    }
    std::visit(
        [&](const auto& storage) {
            if constexpr (std::is_same_v<std::decay_t<decltype(storage)>, NativeBytes>) {
                if (row < storage.offsets.size()) __builtin_prefetch(storage.offsets.data() + row);
            } else {
                if (row < storage.data.size()) __builtin_prefetch(storage.data.data() + row);
            }
        },
        page.storage());
}

std::optional<LikelyVersion> prefetch_likely_version(const SortedRun& run, uint64_t row_id,
                                                     std::span<const uint16_t> column_ids) {
    const ColumnPageHeader* ids = run.column(kRowIdColumn);
    if (ids == nullptr) return std::nullopt;
    const uint64_t page = first_page_reaching(ids->pages, row_id);
    if (page >= ids->pages.size() || row_id < ids->pages[page].first_row_id) return std::nullopt;
    const PageStat& stat = ids->pages[page];
    const std::optional<std::size_t> place = dense_place(run, page, stat, row_id);
    const std::size_t index = place ? *place : dense_guess(stat, row_id, stat.row_count);
    // Every cell a point read of the version reads: its id, epoch and
    // timestamp, its deletion marker (none in a unique-row-id run) and the
    // cells of the columns asked for, read from their pages, each page found
    // once. Where the place is exact, every reader of these pages reads them
    // at that place alone: a page then need hold only the row there.
    const auto find = [&](uint16_t column_id) {
        return place ? run.kept_page_for_row(column_id, page, index) : run.kept_page(column_id, page);
    };
    const auto ask = [&](uint16_t column_id) -> const KeptPage* {
        auto kept = find(column_id);
        if (!kept) return nullptr;
        prefetch_page_cell(**kept, index);
        return *kept;
    };
    LikelyVersion likely;
    likely.page = page;
    likely.index = static_cast<uint64_t>(index);
    likely.exact = place.has_value();
    // The page of ids is read only where the id's place is not known
    // without it.
    if (!place) ask(kRowIdColumn);
    // A page holding one epoch or timestamp is not read where the place is
    // exact: the version is judged from its statistics.
    if (!run.assigned_epoch() && !(place && run.page_single_epoch(page))) likely.epochs = ask(kEpochColumn);
    if (run.column(kCommitHlcColumn) != nullptr && !(place && run.page_single_commit_ts(page))) {
        // A timestamp cell is 16 bytes: in a page of timestamps alone, the
        // row's bytes lie at 16 times its place.
        if ((likely.hlcs = ask(kCommitHlcColumn)) != nullptr) {
            const std::size_t at = likely.hlcs->place(index);
            if (const auto* bytes = std::get_if<NativeBytes>(&likely.hlcs->column.storage());
                bytes != nullptr && likely.hlcs->holds(index) && (at + 1) * 16 <= bytes->values.size()) {
                __builtin_prefetch(bytes->values.data() + at * 16);
            }
        }
    }
    if ((run.header().flags & kRunFlagUniqueRowIds) == 0 && run.column(kDeletedColumn) != nullptr) ask(kDeletedColumn);
    for (std::size_t c = 0; c < column_ids.size(); ++c) {
        const uint16_t id = column_ids[c];
        if (run.column(id) == nullptr || !reads_cell_from_page(run, id)) continue;
        auto kept = find(id);
        if (!kept) continue;
        prefetch_page_cell(**kept, index);
        if (c < LikelyVersion::kKeptColumns) likely.columns[c] = *kept;
    }
    return likely;
}

Result<std::optional<ValueProbe>> probe_value(const SortedRun& run, uint64_t row_id, const SnapshotStamp& at,
                                              uint16_t column_id) {
    auto found = find_visible_version(run, row_id, at);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return std::optional<ValueProbe>();
    const VersionLocation& loc = **found;
    // The position is needed only for a cell read from its whole column.
    uint64_t position = 0;
    if (!reads_cell_from_page(run, kDeletedColumn) || !reads_cell_from_page(run, column_id)) {
        auto found_position = run_position(run, loc.page, loc.index);
        if (!found_position) return fail(std::move(found_position.error()));
        position = *found_position;
    }
    auto deleted = read_cell(run, position, loc.page, loc.index, kDeletedColumn);
    if (!deleted) return fail(std::move(deleted.error()));
    auto value = read_cell(run, position, loc.page, loc.index, column_id);
    if (!value) return fail(std::move(value.error()));
    return std::optional<ValueProbe>(ValueProbe{{loc.commit_hlc, loc.epoch, is_true(*deleted)}, std::move(*value)});
}

Result<std::optional<VersionProbe>> probe_version(const SortedRun& run, uint64_t row_id, const SnapshotStamp& at) {
    auto found = find_visible_version(run, row_id, at);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return std::optional<VersionProbe>();
    const VersionLocation& loc = **found;
    if (!run.column(kRowIdColumn)) return fail(missing_row_ids());
    auto page = run.decoded_page(kDeletedColumn, loc.page);
    if (!page) return fail(std::move(page.error()));
    const auto* flags = std::get_if<NativeBool>(&(*page)->storage());
    if (!flags) return fail(Error::invalid_argument("sys deleted not bool"));
    const bool deleted = loc.index < flags->data.size() && flags->data[loc.index] != 0;
    return std::optional<VersionProbe>(VersionProbe{loc.commit_hlc, loc.epoch, deleted});
}

Result<RowVersion> read_row_at(const SortedRun& run, uint64_t page, uint64_t index_in_page) {
    auto position = run_position(run, page, index_in_page);
    if (!position) return fail(std::move(position.error()));
    auto cell = [&](uint16_t id) { return read_cell(run, *position, page, index_in_page, id); };
    RowVersion out;
    auto id = cell(kRowIdColumn);
    if (!id) return fail(std::move(id.error()));
    if (*id && (*id)->kind() == ValueKind::Int64) out.row.row_id = RowId{static_cast<uint64_t>((*id)->as_int64())};
    auto epoch = cell(kEpochColumn);
    if (!epoch) return fail(std::move(epoch.error()));
    if (*epoch && (*epoch)->kind() == ValueKind::Int64) out.row.committed_epoch = static_cast<uint64_t>((*epoch)->as_int64());
    auto deleted = cell(kDeletedColumn);
    if (!deleted) return fail(std::move(deleted.error()));
    out.row.deleted = is_true(*deleted);
    if (run.column(kCommitHlcColumn)) {
        auto hlc = cell(kCommitHlcColumn);
        if (!hlc) return fail(std::move(hlc.error()));
        out.commit_ts = hlc_from_cell(*hlc);
    }
    for (const RunColumnDef& def : run.schema().columns) {
        auto value = cell(def.id);
        if (!value) return fail(std::move(value.error()));
        out.row.columns.insert_or_assign(def.id, *value ? std::move(**value) : Value::null());
    }
    return out;
}

Result<RowVersion> read_version_at(const SortedRun& run, uint64_t row_id, const VersionLocation& location) {
    // A unique-row-id run holds no deletion markers (its writer refuses
    // them, validation checks it): its deleted cells are not read.
    const bool tombstone_free = (run.header().flags & kRunFlagUniqueRowIds) != 0;
    // Each cell's kept page is found once, for its prefetch and its read; a
    // cell read from its whole column (no page) goes through read_cell. A
    // few pages are held in place, more on the heap.
    const std::vector<RunColumnDef>& columns = run.schema().columns;
    const std::size_t count = columns.size() + 1;  // the deleted cell first
    const std::size_t first = tombstone_free ? 1 : 0;
    constexpr std::size_t kInlinePages = 16;
    std::array<const KeptPage*, kInlinePages> inline_pages{};
    std::vector<const KeptPage*> heap_pages;
    if (count > kInlinePages) heap_pages.assign(count, nullptr);
    const std::span<const KeptPage*> pages = heap_pages.empty()
                                                 ? std::span<const KeptPage*>(inline_pages.data(), count)
                                                 : std::span<const KeptPage*>(heap_pages);
    const auto id_of = [&](std::size_t c) { return c == 0 ? kDeletedColumn : columns[c - 1].id; };
    const auto row = static_cast<std::size_t>(location.index);
    // Every cell's line asked for first, so their memory reads overlap. Only
    // the row's cells are read: a page need hold only that row.
    bool whole_cells = false;
    for (std::size_t c = first; c < count; ++c) {
        const uint16_t id = id_of(c);
        if (!run.column(id)) continue;
        if (!reads_cell_from_page(run, id)) {
            whole_cells = true;
            continue;
        }
        auto page = run.kept_page_for_row(id, location.page, row);
        if (!page) return fail(std::move(page.error()));
        pages[c] = *page;
        prefetch_page_cell(**page, row);
    }
    // The position in the run costs a walk over the pages before this one:
    // it is worked out only when a cell is read from its whole column.
    uint64_t position = 0;
    if (whole_cells) {
        auto found_position = run_position(run, location.page, location.index);
        if (!found_position) return fail(std::move(found_position.error()));
        position = *found_position;
        for (std::size_t c = first; c < count; ++c) {
            if (pages[c] != nullptr) continue;
            if (auto asked = prefetch_cell(run, position, location.page, location.index, id_of(c)); !asked) {
                return fail(std::move(asked.error()));
            }
        }
    }
    // As read_cell reads it: Null for a null cell of a stored column, and
    // for a cell the run lacks or past the page's end.
    const auto cell = [&](std::size_t c) -> Result<Value> {
        if (const KeptPage* page = pages[c]) {
            if (!page->holds(row)) return Value::null();
            return NativeCellReader(page->column).get(page->place(row));
        }
        auto read = read_cell(run, position, location.page, location.index, id_of(c));
        if (!read) return fail(std::move(read.error()));
        return *read ? std::move(**read) : Value::null();
    };
    RowVersion out;
    out.row.row_id = RowId{row_id};
    out.row.committed_epoch = location.epoch;
    out.row.columns.reserve(columns.size());
    out.commit_ts = location.commit_hlc;
    if (!tombstone_free) {
        auto deleted = cell(0);
        if (!deleted) return fail(std::move(deleted.error()));
        out.row.deleted = deleted->kind() == ValueKind::Bool && deleted->as_bool();
    }
    for (std::size_t c = 1; c < count; ++c) {
        auto value = cell(c);
        if (!value) return fail(std::move(value.error()));
        out.row.columns.insert_or_assign(columns[c - 1].id, std::move(*value));
    }
    return out;
}

}  // namespace rerazuder::core
