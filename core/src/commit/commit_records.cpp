#include "core/src/commit/commit_records.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "platform/include/codec.h"
#include "platform/include/expected.h"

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
    // Row::encode_list's form, over the rows where the plan holds them.
    constexpr std::size_t kParallelRows = 32'768;
    if (rows.size() < kParallelRows) {
        // Sized from the longer of the first and last rows (ids and texts
        // grow along a load).
        std::size_t expected = 0;
        if (!rows.empty()) {
            platform::BinarySizer first;
            platform::BinarySizer last;
            rows.front().row.encode(first);
            // A single row (most commits) is sized once.
            if (rows.size() > 1) rows.back().row.encode(last);
            // Capped: one long row at an end would otherwise reserve its
            // length for every row of the list.
            constexpr std::size_t kMostExpected = std::size_t{16} << 20;
            const std::size_t longest = std::max(first.size(), last.size());
            expected = longest > kMostExpected / rows.size() ? kMostExpected : longest * rows.size();
        }
        return encode_once(
            [&](auto& out) {
                out.put_len(rows.size());
                for (const AppliedRow& applied : rows) applied.row.encode(out);
            },
            sizeof(std::uint64_t) + expected);
    }
    // A long list (a load) is encoded on several threads straight into the
    // one buffer: each slice's bytes counted first, then each slice encoded
    // and copied to its place. Slices built whole on the workers and then
    // joined held the rows' bytes twice whenever the allocator kept the
    // slices (as it does once it has seen a large block freed).
    constexpr std::size_t kSliceRows = 1'024;
    const std::size_t slices = (rows.size() + kSliceRows - 1) / kSliceRows;
    const auto slice_rows = [&](std::size_t slice) {
        const std::size_t from = slice * kSliceRows;
        return rows.subspan(from, std::min(kSliceRows, rows.size() - from));
    };
    // at[s] is where slice s begins; at[slices] the record's length.
    std::vector<std::size_t> at(slices + 1, 0);
    tbb::parallel_for(std::size_t{0}, slices, [&](std::size_t slice) {
        platform::BinarySizer sizer;
        for (const AppliedRow& applied : slice_rows(slice)) applied.row.encode(sizer);
        at[slice + 1] = sizer.size();
    });
    at[0] = sizeof(std::uint64_t);
    for (std::size_t slice = 0; slice < slices; ++slice) at[slice + 1] += at[slice];
    std::vector<std::uint8_t> out(at[slices]);
    platform::store_le<std::uint64_t>(out, 0, rows.size());
    tbb::parallel_for(std::size_t{0}, slices, [&](std::size_t slice) {
        const std::size_t length = at[slice + 1] - at[slice];
        platform::BinaryWriter bytes(length);
        for (const AppliedRow& applied : slice_rows(slice)) applied.row.encode(bytes);
        if (bytes.size() != length) platform::invariant_failed("a row encoded to other bytes than it counted");
        std::memcpy(out.data() + at[slice], bytes.view().data(), length);
    });
    return out;
}

std::vector<std::uint8_t> encode_row_image(const Row& row) {
    return platform::encode_exact([&](auto& out) { row.encode(out); });
}

namespace {

// A maximal group of consecutive writes of one table and kind, as the
// records and the plan take it.
struct InsertGroup {
    std::uint64_t table_id = 0;
    std::size_t count = 0;
    std::size_t first_row = 0;  // the first of its table's prepared rows it takes
};
struct DeleteGroup {
    std::uint64_t table_id = 0;
    std::vector<Op> before_images;
    std::vector<std::uint64_t> row_ids;
};
struct TruncateGroup {
    std::uint64_t table_id = 0;
};
using WriteGroup = std::variant<InsertGroup, DeleteGroup, TruncateGroup>;

// The writes' groups in write order, each checked against what preparation
// left (its table's handle, enough prepared rows); nothing is taken from
// `prepared` yet but the before-images' bytes.
Result<std::vector<WriteGroup>> group_writes(std::span<const StagedWrite> writes, const PreparedWrites& prepared,
                                             const std::map<std::uint64_t, TableHandle>& table_handles,
                                             const std::set<std::uint64_t>& spilled_tables) {
    std::vector<WriteGroup> groups;
    // A small commit's groups in one allocation; a load is one group.
    groups.reserve(std::min<std::size_t>(writes.size(), 16));
    // Per table: how many of its prepared rows the groups so far take.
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
            groups.emplace_back(TruncateGroup{first.table_id});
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
        if (kind == GroupKind::Insert) {
            const std::size_t count = spilled_tables.contains(first.table_id) ? 0 : end - i;
            std::size_t& next = taken[first.table_id];
            if (count != 0) {
                const auto table_rows = prepared.inserted.find(first.table_id);
                if (table_rows == prepared.inserted.end() || table_rows->second.size() - next < count) {
                    return fail(Error::other("transaction prepare lost a prebuilt put row"));
                }
            }
            groups.emplace_back(InsertGroup{first.table_id, count, next});
            next += count;
        } else {
            DeleteGroup group{first.table_id, {}, {}};
            group.row_ids.reserve(end - i);
            for (std::size_t at = i; at < end; ++at) {
                const std::uint64_t row_id = std::get<staged_op::Delete>(writes[at].op).row_id;
                group.row_ids.push_back(row_id);
                if (at < prepared.before_images.size() && prepared.before_images[at]) {
                    group.before_images.push_back(
                        Op{Op::BeforeImage{first.table_id, row_id, encode_row_image(prepared.before_images[at]->row)}});
                }
            }
            groups.emplace_back(std::move(group));
        }
        i = end;
    }
    return groups;
}

}  // namespace

Result<CommitRecords> build_commit_records(std::vector<StagedWrite> writes, PreparedWrites& prepared,
                                           const std::map<std::uint64_t, TableHandle>& table_handles,
                                           std::uint64_t epoch, const std::set<std::uint64_t>& spilled_tables) {
    auto groups = group_writes(writes, prepared, table_handles, spilled_tables);
    if (!groups) return fail(std::move(groups.error()));
    // The list is given back before any row is encoded: a load's (a few
    // dozen bytes a row) would otherwise stand beside its rows' bytes and
    // then beside the rows in the tables.
    std::vector<StagedWrite>().swap(writes);
    CommitRecords out;
    // One record per group and per before-image, and a plan entry per table:
    // each list made once at its size.
    std::size_t records = 0;
    for (const WriteGroup& group : *groups) {
        const auto* deletes = std::get_if<DeleteGroup>(&group);
        records += 1 + (deletes != nullptr ? deletes->before_images.size() : 0);
    }
    out.ops.reserve(records);
    out.plan.reserve(std::min(groups->size(), table_handles.size()));
    for (WriteGroup& group : *groups) {
        if (auto* truncate = std::get_if<TruncateGroup>(&group)) {
            out.ops.push_back(Op{Op::Truncate{truncate->table_id}});
            plan_entry(out.plan, truncate->table_id).ops.emplace_back(apply_op::TruncateTable{});
        } else if (auto* inserts = std::get_if<InsertGroup>(&group)) {
            TableApply& entry = plan_entry(out.plan, inserts->table_id);
            // Spilled: no record, no operation, the table still in the plan.
            if (inserts->count == 0) continue;
            // The group takes the next of its table's prepared rows. Taken,
            // not copied: the records and the plan are the rows' last users.
            std::vector<AppliedRow>& table_rows = prepared.inserted.find(inserts->table_id)->second;
            std::vector<AppliedRow> rows;
            if (inserts->first_row == 0 && inserts->count == table_rows.size()) {
                rows = std::move(table_rows);
            } else {
                const auto from = table_rows.begin() + static_cast<std::ptrdiff_t>(inserts->first_row);
                rows.assign(std::make_move_iterator(from),
                            std::make_move_iterator(from + static_cast<std::ptrdiff_t>(inserts->count)));
            }
            for (AppliedRow& row : rows) row.row.committed_epoch = epoch;
            out.ops.push_back(Op{Op::Put{inserts->table_id, encode_applied_rows(rows)}});
            entry.ops.emplace_back(apply_op::PutRows{std::move(rows)});
        } else {
            auto& deletes = std::get<DeleteGroup>(group);
            for (Op& image : deletes.before_images) out.ops.push_back(std::move(image));
            out.ops.push_back(Op{Op::Delete{deletes.table_id, deletes.row_ids}});
            plan_entry(out.plan, deletes.table_id).ops.emplace_back(apply_op::DeleteRows{std::move(deletes.row_ids)});
        }
    }
    return out;
}

}  // namespace rerazuder::core
