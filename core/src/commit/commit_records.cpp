#include "core/src/commit/commit_records.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "platform/src/binary_codec.h"

namespace rerazuder::core {

namespace {

enum class GroupKind : std::uint8_t { None, Insert, Delete };

// The plan entry of `table_id`, added at its first write.
TableApply& plan_entry(std::vector<TableApply>& plan, std::uint64_t table_id) {
    for (TableApply& entry : plan) {
        if (entry.table_id == table_id) return entry;
    }
    plan.push_back(TableApply{table_id, {}});
    return plan.back();
}

// Runs `encode(writer)` once into a writer first sized for `expected` bytes,
// grown only if they run longer: for a long list of rows, where
// encode_exact's counting pass over every field cost a third of the encode.
// The buffer may keep some room past the bytes.
template <class Encode>
std::vector<std::uint8_t> encode_once(Encode&& encode, std::size_t expected) {
    platform::BinaryWriter writer(expected);
    encode(writer);
    return writer.take();
}

}  // namespace

std::vector<std::uint8_t> encode_put_rows(std::span<const Row> rows) { return Row::encode_list(rows); }

std::vector<std::uint8_t> encode_applied_rows(std::span<const AppliedRow> rows) {
    // Row::encode_list's form, over the rows where the plan holds them. A
    // long list (a load) is encoded in slices on several threads, then
    // joined, each slice freed once copied.
    constexpr std::size_t kSliceRows = 16'384;
    // Sized from the longer of the first and last rows (ids and texts grow
    // along a load).
    const auto encode_slice = [&](auto& out, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) rows[i].row.encode(out);
    };
    const auto expected_bytes = [&](std::size_t from, std::size_t to) {
        if (from == to) return std::size_t{0};
        platform::BinarySizer first;
        platform::BinarySizer last;
        rows[from].row.encode(first);
        rows[to - 1].row.encode(last);
        // Capped: one long row at an end would otherwise reserve its length
        // for every row of the list.
        constexpr std::size_t kMostExpected = std::size_t{16} << 20;
        const std::size_t longest = std::max(first.size(), last.size());
        return longest > kMostExpected / (to - from) ? kMostExpected : longest * (to - from);
    };
    if (rows.size() < 2 * kSliceRows) {
        return encode_once(
            [&](auto& out) {
                out.put_len(rows.size());
                encode_slice(out, 0, rows.size());
            },
            sizeof(std::uint64_t) + expected_bytes(0, rows.size()));
    }
    std::vector<std::vector<std::uint8_t>> slices((rows.size() + kSliceRows - 1) / kSliceRows);
    tbb::parallel_for(std::size_t{0}, slices.size(), [&](std::size_t slice) {
        const std::size_t from = slice * kSliceRows;
        const std::size_t to = std::min(rows.size(), from + kSliceRows);
        slices[slice] =
            encode_once([&](auto& out) { encode_slice(out, from, to); }, expected_bytes(from, to));
    });
    std::size_t total = sizeof(std::uint64_t);
    for (const std::vector<std::uint8_t>& slice : slices) total += slice.size();
    platform::BinaryWriter out(total);
    out.put_len(rows.size());
    for (std::vector<std::uint8_t>& slice : slices) {
        out.put_raw(slice);
        std::vector<std::uint8_t>().swap(slice);
    }
    return out.take();
}

std::vector<std::uint8_t> encode_row_image(const Row& row) {
    return platform::encode_exact([&](auto& out) { row.encode(out); });
}

Result<CommitRecords> build_commit_records(std::span<const StagedWrite> writes, PreparedWrites& prepared,
                                           const std::map<std::uint64_t, TableHandle>& table_handles,
                                           std::uint64_t epoch, const std::set<std::uint64_t>& spilled_tables) {
    CommitRecords out;
    // Per table: how many of its prepared rows the groups so far took.
    std::map<std::uint64_t, std::size_t> taken;
    std::size_t i = 0;
    while (i < writes.size()) {
        const StagedWrite& first = writes[i];
        if (!table_handles.contains(first.table_id)) {
            return fail(Error::not_found(fmt::format("table {} not prepared", first.table_id)));
        }
        if (std::holds_alternative<staged_op::Update>(first.op)) {
            return fail(Error::other("transaction contains an unnormalized update at the sequencer"));
        }
        if (std::holds_alternative<staged_op::Truncate>(first.op)) {
            out.ops.push_back(Op{Op::Truncate{first.table_id}});
            plan_entry(out.plan, first.table_id).ops.emplace_back(apply_op::TruncateTable{});
            ++i;
            continue;
        }
        const GroupKind kind =
            std::holds_alternative<staged_op::Insert>(first.op) ? GroupKind::Insert : GroupKind::Delete;
        std::size_t end = i;
        auto same_group = [&](const StagedWrite& write) {
            if (write.table_id != first.table_id) return false;
            return kind == GroupKind::Insert ? std::holds_alternative<staged_op::Insert>(write.op)
                                             : std::holds_alternative<staged_op::Delete>(write.op);
        };
        while (end < writes.size() && same_group(writes[end])) ++end;
        if (kind == GroupKind::Insert && spilled_tables.contains(first.table_id)) {
            plan_entry(out.plan, first.table_id);
        } else if (kind == GroupKind::Insert) {
            // The group takes the next of its table's prepared rows. Taken,
            // not copied: the records and the plan are the rows' last users.
            const auto table_rows = prepared.inserted.find(first.table_id);
            std::size_t& next = taken[first.table_id];
            const std::size_t count = end - i;
            if (table_rows == prepared.inserted.end() || table_rows->second.size() - next < count) {
                return fail(Error::other("transaction prepare lost a prebuilt put row"));
            }
            std::vector<AppliedRow> rows;
            if (next == 0 && count == table_rows->second.size()) {
                rows = std::move(table_rows->second);
            } else {
                const auto from = table_rows->second.begin() + static_cast<std::ptrdiff_t>(next);
                rows.assign(std::make_move_iterator(from),
                            std::make_move_iterator(from + static_cast<std::ptrdiff_t>(count)));
            }
            next += count;
            for (AppliedRow& row : rows) row.row.committed_epoch = epoch;
            out.ops.push_back(Op{Op::Put{first.table_id, encode_applied_rows(rows)}});
            plan_entry(out.plan, first.table_id).ops.emplace_back(apply_op::PutRows{std::move(rows)});
        } else {
            std::vector<std::uint64_t> row_ids;
            row_ids.reserve(end - i);
            for (std::size_t at = i; at < end; ++at) {
                const std::uint64_t row_id = std::get<staged_op::Delete>(writes[at].op).row_id;
                row_ids.push_back(row_id);
                if (at < prepared.before_images.size() && prepared.before_images[at]) {
                    out.ops.push_back(
                        Op{Op::BeforeImage{first.table_id, row_id, encode_row_image(prepared.before_images[at]->row)}});
                }
            }
            out.ops.push_back(Op{Op::Delete{first.table_id, row_ids}});
            plan_entry(out.plan, first.table_id).ops.emplace_back(apply_op::DeleteRows{std::move(row_ids)});
        }
        i = end;
    }
    return out;
}

}  // namespace rerazuder::core
