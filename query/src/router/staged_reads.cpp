/*
 * Keeps an index of what a transaction's staging does to one table, so that a reader can tell
 * whether a key's row is staged, removed or untouched. Operations are folded in staging order, and
 * later calls continue from the last position read. The index holds positions rather than rows, so
 * a row's cells are fetched from the staging when they are needed.
 */
#include "query/src/router/staged_reads.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "core/include/conditions.h"

namespace rerazuder::query {
// Turns a key value into a string of its key bytes, which may include zero bytes, for use as a
// lookup key and not as text.
std::string index_key(const core::Value& value) {
    const std::vector<std::uint8_t> bytes = core::value_key_bytes(value);
    return std::string(bytes.begin(), bytes.end());
}

namespace {

// The spelled-out return type keeps this a reference into the operation, so it must not outlive
// it.
const std::string& table_of(const core::PendingSqlOp& op) {
    return std::visit([](const auto& o) -> const std::string& { return o.table; }, op);
}

}  // namespace

QueryResult<StagedRowView> StagedRowView::build(const StagedOperations& staging, std::string table,
                                                std::optional<std::uint16_t> key_column) {
    StagedRowView view(std::move(table), key_column);
    if (auto read = view.catch_up(staging); !read) return fail(std::move(read.error()));
    return view;
}

// With no last position and a count of zero, the next catch_up starts from the first operation.
void StagedRowView::clear() {
    puts_.clear();
    deletes_.clear();
    truncated_ = false;
    read_count_ = 0;
    last_read_.reset();
}

// Reads only what was staged since the last call. After five operations read, a count of seven
// folds in two more, while a count of three starts over.
QueryResult<void> StagedRowView::catch_up(const StagedOperations& staging) {
    // Gone back, or moved to a spill since: read it all again.
    // A spill always holds a frame, so a spilled staging's spill mark is not 0.
    const bool spilled = staging.marks().spilled != 0;
    if (staging.operation_count() < read_count_ || spilled != read_spilled_) clear();
    read_spilled_ = spilled;
    if (staging.operation_count() == read_count_) return {};
    auto cursor = staging.read_after(last_read_);
    if (!cursor) return fail(std::move(cursor.error()));
    for (;;) {
        auto op = (*cursor)->next();
        if (!op) {
            // Nothing half-read is kept.
            clear();
            return fail(std::move(op.error()));
        }
        if (*op == nullptr) break;
        fold(**op, (*cursor)->position());
        // Operations on other tables advance the position and count too, because operation_count
        // covers the whole staging.
        last_read_ = (*cursor)->position();
        ++read_count_;
    }
    return {};
}

void StagedRowView::fold(const core::PendingSqlOp& op, StagedOpPosition at) {
    if (table_of(op) != table_) return;
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, core::PendingSqlPut>) {
                if (!key_column_) {
                    // Without a key column, the ordinal stands in as key, so each Put remains a
                    // row of its own.
                    puts_[std::to_string(at.ordinal)] = Put{at.ordinal, at};
                    return;
                }
                for (const auto& [column, value] : o.cells) {
                    if (column == *key_column_) {
                        // A later Put of the same key replaces the earlier entry, leaving the
                        // newest. A Put without a key cell is not indexed.
                        puts_[index_key(value)] = Put{at.ordinal, at};
                        break;
                    }
                }
            } else if constexpr (std::is_same_v<T, core::PendingSqlDelete>) {
                deletes_[o.row_id] = at.ordinal;
            } else if constexpr (std::is_same_v<T, core::PendingSqlTruncate>) {
                // Every row before it is gone, committed or staged.
                puts_.clear();
                deletes_.clear();
                // Remembered separately, since committed rows gone through the truncate have no
                // entry in deletes_.
                truncated_ = true;
            }
        },
        op);
}

// The later operation wins: a delete at 4 and a Put at 5 give Present, a Put at 3 and a delete at
// 4 give Removed. Without a committed row id, no delete can be matched.
StagedRow StagedRowView::find(const core::Value& key, std::optional<std::uint64_t> committed_row_id) const {
    const auto put = puts_.find(index_key(key));
    const auto deleted = committed_row_id ? deletes_.find(*committed_row_id) : deletes_.end();
    const bool has_delete = deleted != deletes_.end();
    if (put != puts_.end() && (!has_delete || put->second.ordinal > deleted->second)) {
        return StagedRow{StagedRow::State::Present, put->second.at, has_delete || truncated_};
    }
    if (put != puts_.end() || has_delete || truncated_) return StagedRow{StagedRow::State::Removed, {}, true};
    // The staging says nothing about this key, so the default state is returned.
    return StagedRow{};
}

std::vector<std::pair<std::string, StagedOpPosition>> StagedRowView::staged_puts() const {
    std::vector<std::pair<std::string, StagedOpPosition>> out;
    out.reserve(puts_.size());
    for (const auto& [key, put] : puts_) out.emplace_back(key, put.at);
    // Compares ordinals as numbers, so 9 comes before 10, which the text keys would order the
    // other way.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.ordinal < b.second.ordinal; });
    return out;
}

// Expects a row that find reported as Present, as a Removed one carries no Put position.
QueryResult<core::RowCells> StagedRowView::cells_of(const StagedOperations& staging, const StagedRow& row) {
    auto op = staging.read_at(row.put);
    if (!op) return fail(std::move(op.error()));
    auto* put = std::get_if<core::PendingSqlPut>(&*op);
    if (put == nullptr) return fail(QueryError::invalid_query_state("staged row is not a put"));
    // The operation read is a local copy, so its cells can be moved out without changing the
    // staging.
    return std::move(put->cells);
}

}  // namespace rerazuder::query
