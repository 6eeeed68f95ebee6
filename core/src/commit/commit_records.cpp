#include "core/src/commit/commit_records.h"

#include <utility>

#include <fmt/format.h>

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

}  // namespace

std::vector<std::uint8_t> encode_put_rows(std::span<const Row> rows) { return Row::encode_list(rows); }

std::vector<std::uint8_t> encode_row_image(const Row& row) {
    return platform::encode_exact([&](auto& out) { row.encode(out); });
}

Result<CommitRecords> build_commit_records(std::span<const StagedWrite> writes, PreparedWrites& prepared,
                                           const std::map<std::uint64_t, TableHandle>& table_handles,
                                           std::uint64_t epoch, const std::set<std::uint64_t>& spilled_tables) {
    CommitRecords out;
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
            std::vector<Row> rows;
            rows.reserve(end - i);
            for (std::size_t at = i; at < end; ++at) {
                if (at >= prepared.rows.size() || !prepared.rows[at]) {
                    return fail(Error::other("transaction prepare lost a prebuilt put row"));
                }
                // Taken, not copied: the records and the plan are the rows'
                // last users.
                Row row = std::move(*prepared.rows[at]);
                row.committed_epoch = epoch;
                rows.push_back(std::move(row));
            }
            out.ops.push_back(Op{Op::Put{first.table_id, encode_put_rows(rows)}});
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
