#include "core/src/table/table_engine.h"

#include <algorithm>
#include <atomic>
#include <tuple>
#include <type_traits>

#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/index/index_kinds.h"
#include "core/src/saturating.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

TableEngine make_table_engine(uint64_t table_id, std::string name, Schema schema) {
    TableEngine table;
    table.mutable_identity(table_internal).table_id = table_id;
    table.mutable_identity(table_internal).name = std::move(name);
    table.mutable_keys(table_internal).auto_increment = auto_increment_for(schema);
    table.mutable_memory(table_internal).indexes = index::make_table_indexes(schema);
    table.mutable_memory(table_internal).memtable = empty_memtable_for(schema);
    table.mutable_identity(table_internal).schema = std::move(schema);
    return table;
}

Result<uint64_t> TableEngine::allocate_row_id() {
    Memory& memory = own(part<Memory>());
    if (memory.next_row_id > kLargestRowId) return fail(Error::full("row-id namespace exhausted"));
    return memory.next_row_id++;
}

void TableEngine::reserve_row_ids_below(uint64_t next) {
    Memory& memory = own(part<Memory>());
    memory.next_row_id = std::max(memory.next_row_id, next);
}

void TableEngine::register_run(const RunRef& run, uint64_t min_row_id, uint64_t max_row_id) {
    Files& files = own(part<Files>());
    files.run_refs.push_back(run);
    if (run.row_count != 0) files.run_row_id_ranges.insert_or_assign(run.run_id, std::pair(min_row_id, max_row_id));
    files.next_run_id = std::max(files.next_run_id, saturating_add_u64(static_cast<uint64_t>(run.run_id), 1));
}

void TableEngine::retire_run(RunId run_id, uint64_t epoch) {
    Files& files = own(part<Files>());
    files.retired_runs.push_back(RetiredRun{run_id, epoch});
    files.next_run_id = std::max(files.next_run_id, saturating_add_u64(static_cast<uint64_t>(run_id), 1));
}

bool TableEngine::lists_run(RunId run_id) const {
    const auto same = [&](const auto& known) { return known.run_id == run_id; };
    const Files& files = part<Files>().get();
    return std::any_of(files.run_refs.begin(), files.run_refs.end(), same) ||
           std::any_of(files.retired_runs.begin(), files.retired_runs.end(), same);
}

void TableEngine::advance_flushed_epoch(uint64_t epoch) {
    Files& files = own(part<Files>());
    files.flushed_epoch = std::max(files.flushed_epoch, epoch);
}

Result<void> TableEngine::install_counters(uint64_t row_count, std::optional<AutoIncrement> auto_increment,
                                           const std::function<Result<void>(const TableEngine&)>& persist) {
    Counters& counters = own(part<Counters>());
    Keys& keys = own(part<Keys>());
    const uint64_t old_row_count = counters.row_count;
    const AutoIncrement old_auto_increment = keys.auto_increment;
    counters.row_count = row_count;
    if (auto_increment) keys.auto_increment = *auto_increment;
    auto persisted = persist(*this);
    // Through own() again: `persist` may have copied the state meanwhile.
    if (!persisted) {
        own(part<Counters>()).row_count = old_row_count;
        own(part<Keys>()).auto_increment = old_auto_increment;
    }
    return persisted;
}

namespace {
std::atomic<bool> ttl_policy_installed{false};
}  // namespace

void note_ttl_policy(const std::optional<TtlPolicy>& ttl) {
    if (ttl && !ttl_policy_installed.load(std::memory_order_relaxed)) {
        ttl_policy_installed.store(true, std::memory_order_release);
    }
}

bool ttl_policy_ever_installed() { return ttl_policy_installed.load(std::memory_order_acquire); }

void TableEngine::count_write() {
    Counters& counters = own(part<Counters>());
    counters.write_count = saturating_add_u64(counters.write_count, 1);
}

void TableEngine::attach_commit_services(bool read_only, std::shared_ptr<const TableCommitServices> services) {
    own(part<Counters>()).read_only = read_only;
    own(part<Staging>()).commit_sink = read_only ? CommitSink() : CommitSink::shared(std::move(services));
}

void TableEngine::attach_private_log(SegmentWriter writer) {
    Staging& staging = own(part<Staging>());
    staging.commit_sink = CommitSink::private_log(std::move(writer));
    staging.txn_id = 1;
}

void TableEngine::place_in_memtable(RowVersion version) { memtable_put(own(part<Memory>()).memtable, std::move(version)); }

void TableEngine::place_in_mutable_run(std::vector<RowVersion> versions) {
    mutable_run_insert_sorted(own(part<Memory>()).mutable_run, std::move(versions));
}

void TableEngine::place_primary_key(KeyBytes key, uint64_t row_id) { own(part<Keys>()).primary_key_index.insert(key, row_id); }

void TableEngine::place_ann_index(uint16_t column_id, index::AnnIndex index) {
    index::ann_indexes(own(part<Memory>()).indexes).insert_or_assign(column_id, std::move(index));
}

bool TableEngine::bind_ann_identity(uint16_t column_id, const EmbeddingProviderRef& identity) {
    Memory& memory = own(part<Memory>());
    auto found = index::ann_indexes(memory.indexes).find(column_id);
    if (found == index::ann_indexes(memory.indexes).end()) return false;
    found->second.set_semantic_identity(identity);
    return true;
}

TableEngine::TableEngine(const TableEngine& other) : parts_(other.parts_) {
    // CommitSink's copy is detached.
    if (other.staging().commit_sink.private_writer() != nullptr) part<Staging>().replace(other.staging());
}

TableEngine& TableEngine::operator=(const TableEngine& other) {
    // A copy detaches the sink; taking it over leaves `other` its writer.
    if (this != &other) *this = TableEngine(other);
    return *this;
}

// A move shares the parts as a copy does (SharedTablePart's move is a copy).
TableEngine::TableEngine(TableEngine&& other) noexcept : parts_(other.parts_) {
    // The state moved from keeps reading as it did, with a detached sink.
    if (staging().commit_sink.private_writer() != nullptr) other.part<Staging>().replace(staging());
}

TableEngine& TableEngine::operator=(TableEngine&& other) noexcept {
    if (this == &other) return *this;
    parts_ = other.parts_;
    if (staging().commit_sink.private_writer() != nullptr) other.part<Staging>().replace(staging());
    return *this;
}

void TableEngine::own_every_part() {
    std::array<std::shared_ptr<const void>, kPartCount> let_go;
    std::size_t count = 0;
    std::apply(
        [&](auto&... parts) {
            const auto take = [&](auto& part) {
                if (part.shared()) let_go[count++] = part.unshare();
            };
            (take(parts), ...);
        },
        parts_);
    let_go_.keep(std::move(let_go));
}

std::shared_ptr<TableEngine> TableEngine::reader_copy(Staging staging, Services services) const {
    auto copy = std::make_shared<TableEngine>(*this);
    // A reader copied from a reader (a snapshot from its view) whose staging
    // is already the one asked for shares it: nothing staged and no sink on
    // either side, the same commit machinery.
    const Staging& mine = part<Staging>().get();
    const bool same_staging = staging.staged.empty() && mine.staged.empty() && staging.commit_sink.is_detached() &&
                              mine.commit_sink.is_detached() && staging.txn_id == mine.txn_id &&
                              staging.commit_lock == mine.commit_lock && staging.epoch_state == mine.epoch_state;
    if (!same_staging) copy->part<Staging>().replace(std::move(staging));
    copy->part<Services>().replace(std::move(services));
    return copy;
}

bool TableEngine::same_data_as(const TableEngine& other) const {
    return std::apply(
        [&](const auto&... parts) {
            const auto same = [&](const auto& part) {
                using Part = typename std::decay_t<decltype(part)>::Value;
                // A reader's staging and services are its own.
                if constexpr (std::is_same_v<Part, Staging> || std::is_same_v<Part, Services>) return true;
                else return part.same_as(other.part<Part>());
            };
            return (same(parts) && ...);
        },
        parts_);
}

bool TableEngine::has_unfrozen_layers() const {
    const Memory& memory = part<Memory>().get();
    const index::TableIndexes& indexes = memory.indexes;
    const bool any_index = index::holds_any_index(indexes);
    return memory.memtable.active.message_count != 0 || memory.mutable_run.active.slots.len() != 0 ||
           part<Keys>().get().primary_key_index.has_unfrozen_writes() || any_index;
}

AutoIncrement auto_increment_for(const Schema& schema) {
    for (const ColumnDef& column : schema.columns) {
        if (column.flags.auto_increment()) return {AutoIncState::Unseeded, column.id, 0};
    }
    return {};
}

void freeze_for_sharing(TableEngine& table) {
    // Nothing to freeze: the parts stay shared with earlier copies.
    if (!table.has_unfrozen_layers()) return;
    memtable_freeze(table.mutable_memory(table_internal).memtable);
    mutable_run_freeze(table.mutable_memory(table_internal).mutable_run);
    table.mutable_keys(table_internal).primary_key_index.freeze();
    index::freeze_table_indexes(table.mutable_memory(table_internal).indexes);
}

Memtable empty_memtable_for(const Schema& schema) {
    const ColumnDef* key = schema.primary_key_column();
    if (key == nullptr || key->ty.kind() != TypeKind::Int64) return Memtable{};
    return memtable_keyed_by(key->id);
}

RunSchema run_schema_of(const Schema& schema) {
    RunSchema out;
    out.schema_id = schema.schema_id;
    out.columns.reserve(schema.columns.size());
    for (const ColumnDef& column : schema.columns) out.columns.push_back({column.id, column.ty});
    return out;
}

}  // namespace rerazuder::core
