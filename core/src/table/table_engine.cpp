#include "core/src/table/table_engine.h"

#include <algorithm>

#include "core/src/saturating.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

TableEngine make_table_engine(uint64_t table_id, std::string name, Schema schema) {
    TableEngine table;
    table.mutable_identity(table_internal).table_id = table_id;
    table.mutable_identity(table_internal).name = std::move(name);
    table.mutable_keys(table_internal).auto_increment = auto_increment_for(schema);
    table.mutable_memory(table_internal).indexes = index::make_table_indexes(schema);
    table.mutable_identity(table_internal).schema = std::move(schema);
    return table;
}

Result<uint64_t> TableEngine::allocate_row_id() {
    if (memory_.next_row_id > kLargestRowId) return fail(Error::full("row-id namespace exhausted"));
    return memory_.next_row_id++;
}

void TableEngine::reserve_row_ids_below(uint64_t next) { memory_.next_row_id = std::max(memory_.next_row_id, next); }

void TableEngine::register_run(const RunRef& run, uint64_t min_row_id, uint64_t max_row_id) {
    files_.run_refs.push_back(run);
    if (run.row_count != 0) files_.run_row_id_ranges.insert_or_assign(run.run_id, std::pair(min_row_id, max_row_id));
    files_.next_run_id = std::max(files_.next_run_id, saturating_add_u64(static_cast<uint64_t>(run.run_id), 1));
}

void TableEngine::retire_run(RunId run_id, uint64_t epoch) {
    files_.retired_runs.push_back(RetiredRun{run_id, epoch});
    files_.next_run_id = std::max(files_.next_run_id, saturating_add_u64(static_cast<uint64_t>(run_id), 1));
}

bool TableEngine::lists_run(RunId run_id) const {
    const auto same = [&](const auto& known) { return known.run_id == run_id; };
    return std::any_of(files_.run_refs.begin(), files_.run_refs.end(), same) ||
           std::any_of(files_.retired_runs.begin(), files_.retired_runs.end(), same);
}

void TableEngine::advance_flushed_epoch(uint64_t epoch) { files_.flushed_epoch = std::max(files_.flushed_epoch, epoch); }

Result<void> TableEngine::install_counters(uint64_t row_count, std::optional<AutoIncrement> auto_increment,
                                           const std::function<Result<void>(const TableEngine&)>& persist) {
    const uint64_t old_row_count = counters_.row_count;
    const AutoIncrement old_auto_increment = keys_.auto_increment;
    counters_.row_count = row_count;
    if (auto_increment) keys_.auto_increment = *auto_increment;
    auto persisted = persist(*this);
    if (!persisted) {
        counters_.row_count = old_row_count;
        keys_.auto_increment = old_auto_increment;
    }
    return persisted;
}

void TableEngine::count_write() { counters_.write_count = saturating_add_u64(counters_.write_count, 1); }

void TableEngine::attach_commit_services(bool read_only, std::shared_ptr<const TableCommitServices> services) {
    counters_.read_only = read_only;
    staging_.commit_sink = read_only ? CommitSink() : CommitSink::shared(std::move(services));
}

void TableEngine::attach_private_log(SegmentWriter writer) {
    staging_.commit_sink = CommitSink::private_log(std::move(writer));
    staging_.txn_id = 1;
}

void TableEngine::place_in_memtable(RowVersion version) { memtable_put(memory_.memtable, std::move(version)); }

void TableEngine::place_in_mutable_run(std::vector<RowVersion> versions) {
    mutable_run_insert_sorted(memory_.mutable_run, std::move(versions));
}

void TableEngine::place_primary_key(KeyBytes key, uint64_t row_id) { keys_.primary_key_index.insert(key, row_id); }

void TableEngine::place_ann_index(uint16_t column_id, index::AnnIndex index) {
    memory_.indexes.ann.insert_or_assign(column_id, std::move(index));
}

bool TableEngine::bind_ann_identity(uint16_t column_id, const EmbeddingProviderRef& identity) {
    auto found = memory_.indexes.ann.find(column_id);
    if (found == memory_.indexes.ann.end()) return false;
    found->second.set_semantic_identity(identity);
    return true;
}

AutoIncrement auto_increment_for(const Schema& schema) {
    for (const ColumnDef& column : schema.columns) {
        if (column.flags.auto_increment()) return {AutoIncState::Unseeded, column.id, 0};
    }
    return {};
}

void freeze_for_sharing(TableEngine& table) {
    memtable_freeze(table.mutable_memory(table_internal).memtable);
    mutable_run_freeze(table.mutable_memory(table_internal).mutable_run);
    table.mutable_keys(table_internal).primary_key_index.freeze();
    index::freeze_table_indexes(table.mutable_memory(table_internal).indexes);
}

RunSchema run_schema_of(const Schema& schema) {
    RunSchema out;
    out.schema_id = schema.schema_id;
    out.columns.reserve(schema.columns.size());
    for (const ColumnDef& column : schema.columns) out.columns.push_back({column.id, column.ty});
    return out;
}

}  // namespace rerazuder::core
