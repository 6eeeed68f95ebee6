#include "query/src/router/staged_reads.h"

#include <limits>
#include <type_traits>
#include <variant>

#include "platform/include/codec.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {
namespace {

std::string key_of(const core::Value& value) {
    const std::vector<std::uint8_t> bytes = platform::encode_exact([&](auto& sink) { value.encode(sink); });
    return std::string(bytes.begin(), bytes.end());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

const std::string& table_of(const core::PendingSqlOp& op) {
    return std::visit([](const auto& o) -> const std::string& { return o.table; }, op);
}

}  // namespace

QueryResult<StagedRowView> StagedRowView::build(const StagedSqlTransaction& staging, std::string table,
                                                std::uint16_t key_column) {
    StagedRowView view(std::move(table), key_column);
    if (auto read = view.catch_up(staging); !read) return fail(std::move(read.error()));
    return view;
}

void StagedRowView::clear() {
    puts_.clear();
    deletes_.clear();
    truncated_ = false;
    read_count_ = 0;
    last_read_.reset();
}

QueryResult<void> StagedRowView::catch_up(const StagedSqlTransaction& staging) {
    // Gone back, or moved to a spill since: read it all again.
    if (staging.operation_count() < read_count_ || staging.spilled() != read_spilled_) clear();
    read_spilled_ = staging.spilled();
    if (staging.operation_count() == read_count_) return {};
    auto cursor = staging.open_after(last_read_);
    if (!cursor) return fail(std::move(cursor.error()));
    for (;;) {
        auto op = cursor->next();
        if (!op) {
            // Nothing half-read is kept.
            clear();
            return fail(std::move(op.error()));
        }
        if (*op == nullptr) break;
        fold(**op, cursor->position());
        last_read_ = cursor->position();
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
                for (const auto& [column, value] : o.cells) {
                    if (column == key_column_) {
                        puts_[key_of(value)] = Put{at.ordinal, at};
                        break;
                    }
                }
            } else if constexpr (std::is_same_v<T, core::PendingSqlDelete>) {
                deletes_[o.row_id] = at.ordinal;
            } else if constexpr (std::is_same_v<T, core::PendingSqlTruncate>) {
                // Every row before it is gone, committed or staged.
                puts_.clear();
                deletes_.clear();
                truncated_ = true;
            }
        },
        op);
}

StagedRow StagedRowView::find(const core::Value& key, std::optional<std::uint64_t> committed_row_id) const {
    const auto put = puts_.find(key_of(key));
    const auto deleted = committed_row_id ? deletes_.find(*committed_row_id) : deletes_.end();
    const bool has_delete = deleted != deletes_.end();
    if (put != puts_.end() && (!has_delete || put->second.ordinal > deleted->second)) {
        return StagedRow{StagedRow::State::Present, put->second.at};
    }
    if (put != puts_.end() || has_delete || truncated_) return StagedRow{StagedRow::State::Removed, {}};
    return StagedRow{};
}

QueryResult<core::RowCells> StagedRowView::cells_of(const StagedSqlTransaction& staging, const StagedRow& row) {
    auto op = staging.read_at(row.put);
    if (!op) return fail(std::move(op.error()));
    auto* put = std::get_if<core::PendingSqlPut>(&*op);
    if (put == nullptr) return fail(QueryError::invalid_query_state("staged row is not a put"));
    return std::move(put->cells);
}

QueryResult<std::uint64_t> staging_affected_rows(const StagedSqlTransaction& staging, QueryControl& control) {
    if (auto ok = control.query_checkpoint(); !ok) return fail(std::move(ok.error()));
    auto cursor = staging.open();
    if (!cursor) return fail(std::move(cursor.error()));
    std::uint64_t counted = 0;
    std::uint64_t puts = 0;
    std::uint64_t deletes = 0;
    for (std::uint64_t number = 0;; ++number) {
        if (number % 64 == 0) {
            if (auto ok = control.query_checkpoint(); !ok) return fail(std::move(ok.error()));
        }
        auto op = cursor->next();
        if (!op) return fail(std::move(op.error()));
        if (*op == nullptr) break;
        std::visit(
            [&](const auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, core::PendingSqlPut>) {
                    puts = saturating_add(puts, 1);
                } else if constexpr (std::is_same_v<T, core::PendingSqlDelete>) {
                    deletes = saturating_add(deletes, 1);
                } else {
                    counted = saturating_add(counted, o.changes);
                }
            },
            **op);
    }
    if (auto ok = control.query_checkpoint(); !ok) return fail(std::move(ok.error()));
    // An update pair is a Delete and a Put: its Put counts it.
    return saturating_add(counted, puts != 0 ? puts : deletes);
}

QueryResult<std::optional<std::int64_t>> last_inserted_primary_key(const StagedSqlTransaction& staging,
                                                                   const core::Schema& schema,
                                                                   QueryControl& control) {
    const core::ColumnDef* key = schema.primary_key_column();
    if (key == nullptr) return std::optional<std::int64_t>();
    if (auto ok = control.query_checkpoint(); !ok) return fail(std::move(ok.error()));
    auto cursor = staging.open();
    if (!cursor) return fail(std::move(cursor.error()));
    std::optional<std::int64_t> last;
    std::uint64_t cells_examined = 0;
    for (;;) {
        auto op = cursor->next();
        if (!op) return fail(std::move(op.error()));
        if (*op == nullptr) break;
        const auto* put = std::get_if<core::PendingSqlPut>(*op);
        if (put == nullptr) continue;
        for (const auto& [column, value] : put->cells) {
            if ((cells_examined++ & 0xFF) == 0) {
                if (auto ok = control.query_checkpoint(); !ok) return fail(std::move(ok.error()));
            }
            if (column != key->id) continue;
            if (value.kind() == core::ValueKind::Int64 && value.as_int64() >= 0) last = value.as_int64();
            break;
        }
    }
    if (auto ok = control.query_checkpoint(); !ok) return fail(std::move(ok.error()));
    return last;
}

}  // namespace rerazuder::query
