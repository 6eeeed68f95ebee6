#include "core/src/sorted_run/sorted_run.h"

#include <algorithm>

#include "core/src/sorted_run/commit_hlc_cell.h"
#include "core/src/sorted_run/page_chunks.h"
#include "core/src/sorted_run/pgm_model.h"
#include "core/src/sorted_run/run_assembly.h"

namespace rerazuder::core {
namespace {

constexpr uint64_t kRowIdIndexEpsilon = 64;

Result<void> add_column(RunToAssemble& run, uint16_t id, const TypeId& type, std::span<const Value> values,
                        std::span<const PageChunk> chunks) {
    auto column = encode_column_pages(type, values, chunks);
    if (!column) return fail(std::move(column.error()));
    column->column_id = id;
    column->type_code = storage_type_code(type);
    run.columns.push_back(std::move(*column));
    return {};
}

Result<RunToAssemble> build_run(const RunWriteOptions& options, std::span<const Row> rows,
                                std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    const std::size_t n = rows.size();
    std::vector<Value> row_ids, epochs, deleted, hlcs;
    std::vector<uint64_t> ids;
    std::vector<std::pair<uint64_t, uint64_t>> points;
    row_ids.reserve(n);
    epochs.reserve(n);
    deleted.reserve(n);
    ids.reserve(n);
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Row& row = rows[i];
        row_ids.push_back(Value::int64(static_cast<int64_t>(row.row_id.value)));
        epochs.push_back(Value::int64(static_cast<int64_t>(row.committed_epoch)));
        deleted.push_back(Value::boolean(row.deleted));
        ids.push_back(row.row_id.value);
        points.emplace_back(row.row_id.value, i);
    }
    const bool with_hlc = std::any_of(commit_hlcs.begin(), commit_hlcs.end(), [](const auto& t) { return t.has_value(); });
    if (with_hlc) {
        hlcs.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool has = i < commit_hlcs.size() && commit_hlcs[i].has_value();
            hlcs.push_back(has ? Value::bytes(hlc_cell_bytes(*commit_hlcs[i])) : Value::null());
        }
    }

    RunToAssemble run;
    run.row_id_index = pgm_serialize(pgm_build(points, kRowIdIndexEpsilon));
    points = {};
    run.run_id = options.run_id;
    run.schema_id = options.schema.schema_id;
    run.epoch_created = options.epoch_created;
    run.level = options.level;
    run.flags = static_cast<uint8_t>((options.unique_row_ids ? kRunFlagUniqueRowIds : 0) |
                                     (options.deferred_epoch ? kRunFlagDeferredEpoch : 0));
    run.row_count = n;
    run.min_row_id = n == 0 ? 0 : ids.front();
    run.max_row_id = n == 0 ? 0 : ids.back();
    const std::vector<PageChunk> chunks = plan_page_chunks(ids);
    run.columns.reserve(options.schema.columns.size() + (with_hlc ? 4 : 3));

    const TypeId int64(TypeKind::Int64);
    if (auto r = add_column(run, kRowIdColumn, int64, row_ids, chunks); !r) return fail(std::move(r.error()));
    if (auto r = add_column(run, kEpochColumn, int64, epochs, chunks); !r) return fail(std::move(r.error()));
    if (auto r = add_column(run, kDeletedColumn, TypeId(TypeKind::Bool), deleted, chunks); !r) {
        return fail(std::move(r.error()));
    }
    if (with_hlc) {
        if (auto r = add_column(run, kCommitHlcColumn, TypeId(TypeKind::Bytes), hlcs, chunks); !r) {
            return fail(std::move(r.error()));
        }
    }
    std::vector<Value> values;
    for (const RunColumnDef& column : options.schema.columns) {
        values.clear();
        values.reserve(n);
        for (const Row& row : rows) {
            auto cell = row.columns.find(column.id);
            values.push_back(cell == row.columns.end() ? Value::null() : cell->second);
        }
        if (auto r = add_column(run, column.id, column.ty, values, chunks); !r) return fail(std::move(r.error()));
    }
    return run;
}

Result<void> check_rows_fit_flags(const RunWriteOptions& options, std::span<const Row> rows) {
    if (!options.unique_row_ids) return {};
    if (std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.deleted; })) {
        return fail(Error::invalid_argument("a run with unique row ids cannot hold tombstones"));
    }
    return {};
}

}  // namespace

Result<RunHeader> SortedRun::write(RunOutput output, const RunWriteOptions& options, std::span<const Row> rows,
                                   std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    if (std::holds_alternative<std::monostate>(output)) {
        return fail(Error::invalid_argument("sorted run output is missing"));
    }
    if (auto fits = check_rows_fit_flags(options, rows); !fits) return fail(std::move(fits.error()));
    auto run = build_run(options, rows, commit_hlcs);
    if (!run) return fail(std::move(run.error()));
    if (auto* file = std::get_if<platform::fs::UniqueFd>(&output)) {
        return write_run_to_file(std::move(*file), *run, options.kek, options.column_keys);
    }
    return write_run_to_path(std::get<std::string>(output), *run, options.kek, options.column_keys);
}

Result<RunHeader> SortedRun::write_to_file(const RunWriteOptions& options, platform::fs::UniqueFd file,
                                           std::span<const Row> rows,
                                           std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    return write(RunOutput(std::move(file)), options, rows, commit_hlcs);
}

}  // namespace rerazuder::core
