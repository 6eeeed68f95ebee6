/*
 * Turns a create or replace request into a recorded job and, once that job runs, sizes the memory
 * its build may use. The request is checked against the catalog and encoded with the schema id
 * seen at that moment, which lets later phases notice that the table changed in between. During
 * the build, the bytes for rows and index are estimated and reserved with the memory governor, and
 * the reservation shrinks once the rows are gone. Totals over rows saturate, so a huge estimate
 * stays huge instead of wrapping to a small one.
 */
#include "core/src/index_ddl/index_creation.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/src/access/authorization.h"
#include "core/src/catalog/command_validation.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/columnar/native_column.h"
#include "core/src/database/table_lookup.h"
#include "core/src/generated_embedding_metadata.h"
#include "core/src/index/index_kinds.h"
#include "core/src/memory_governor/memory_governor.h"
#include "core/src/saturating.h"
#include "core/src/schema/schema_validation.h"

namespace rerazuder::core {

namespace {

// Multiplies, stopping at the largest 64-bit value. The division detects overflow before it can
// happen, and the test for zero keeps that division valid. With a = 2 and b = 2^63, b exceeds max
// / 2 = 2^63 - 1, so the maximum comes back.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// What a build counts for each row beside its cells, and at most for one
// cell of a fixed-width column.
constexpr std::uint64_t kRowBytes = 96;
// Must not fall below what value_bytes gives for a cell of a column that fixed_row_bytes accepts,
// or the quick estimate would come out lower than a count of the rows.
constexpr std::uint64_t kFixedCellBytes = 16;

// Variable-length kinds cost their payload plus a fixed extra: an embedding of 768 elements counts
// 4 * 768 + 16 = 3088 bytes, and a 10-byte Bytes value counts 26.
std::uint64_t value_bytes(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Null:
        case ValueKind::Bool: return 1;
        case ValueKind::Int64:
        case ValueKind::Float64: return 8;
        case ValueKind::Bytes: return saturating_add_u64(value.as_bytes().size(), 16);
        case ValueKind::Embedding: return saturating_add_u64(mul(4, value.as_embedding().size()), 16);
        case ValueKind::Interval: return 20;
        case ValueKind::Json: return saturating_add_u64(value.as_json().size(), 16);
        case ValueKind::GeneratedEmbedding:
            return saturating_add_u64(value.as_generated_embedding().encoded_len(), 64);
        default: return 16;
    }
}

// A row's share of a build's memory where every column it reads holds
// cells of a fixed size: the most any such cell costs (value_bytes gives a
// fixed-width value or a Null at most 16), so the estimate needs no look at
// the rows. None where a column read is of another type or unknown.
std::optional<std::uint64_t> fixed_row_bytes(const std::vector<ColumnDef>& columns,
                                             const std::vector<std::uint16_t>& read) {
    // With no columns named there is nothing to size from, so the caller falls back to counting
    // the rows.
    if (read.empty()) return std::nullopt;
    std::uint64_t bytes = kRowBytes;
    for (const std::uint16_t id : read) {
        // Columns are found by id, not by position in the list.
        const auto column = std::find_if(columns.begin(), columns.end(), [&](const ColumnDef& c) { return c.id == id; });
        if (column == columns.end()) return std::nullopt;
        // Held natively as a Bool, an Int64 or a Float64: a value or a Null.
        if (native_kind_of(column->ty) == NativeKind::Bytes) return std::nullopt;
        // Three fixed-width columns give 96 + 3 * 16 = 144 bytes a row.
        bytes += kFixedCellBytes;
    }
    return bytes;
}

// Walks every row, which costs more than the fixed estimate but sees the real lengths. A row with
// a 100-byte Bytes cell that is read and an Int64 cell that is not counts 96 + 116 = 212 bytes.
std::uint64_t counted_row_bytes(BuildRows& rows) {
    std::uint64_t total = 0;
    (void)rows.for_each([&](const Row& row) -> Result<void> {
        std::uint64_t bytes = kRowBytes;
        for (const auto& [column_id, value] : row.columns) {
            if (rows.reads(column_id)) bytes = saturating_add_u64(bytes, value_bytes(value));
        }
        total = saturating_add_u64(total, bytes);
        return {};
    });
    return total;
}

// The product-quantised ANN checks the catalog does not make.
Result<void> check_product_quantization(const CatalogEntry& table, const IndexDef& definition) {
    // Indexes without ANN options, or with another quantization kind, pass without their column
    // being looked at.
    if (!definition.options.ann || definition.options.ann->quantization.kind != AnnQuantizationKind::Product) {
        return {};
    }
    const ColumnDef* column = table.schema.find_column(definition.column_id);
    if (column == nullptr || column->ty.kind() != TypeKind::Embedding) {
        return fail(Error::from_job_error(JobError::phase_failed(
            fmt::format("ANN index {} references a non-embedding column", definition.name))));
    }
    const std::uint64_t d = column->ty.dim();
    const std::uint64_t s = definition.options.ann->quantization.num_subvectors;
    // The zero tests come first so that the remainder never divides by zero. A dimension of 768
    // with 96 subvectors passes, at 8 components each; with 100 it leaves 68 and is refused.
    if (d == 0 || s == 0 || d % s != 0) {
        return fail(Error::schema(fmt::format(
            "product quantization num_subvectors ({}) must evenly divide the column dimension ({})", s, d)));
    }
    return {};
}

}  // namespace

// The checks on the schema and the id that is recorded come from a single catalog read, so the id
// belongs to the very schema that passed. The table may still change before the job runs, and the
// recorded id is what reveals that later. The job is recorded last, so a request that fails a
// check leaves no record.
Result<JobRecord> create_index_build_job(const Database& database, IndexBuildJobs& jobs, const std::string& table,
                                         const IndexBuildKind& kind) {
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    const DatabaseCore& core = database.core();
    // Publication makes the same test, so refusing here saves a build that could not be published.
    if (core.poison()->is_set()) return fail(Error::other("database poisoned by fsync error"));
    if (table.empty()) return fail(Error::invalid_argument("index DDL requires a non-empty table name"));

    // The zero is only a starting value; the callback below replaces it with the schema id or with
    // the first error.
    Result<std::uint64_t> schema_id = std::uint64_t{0};
    core.catalog().read([&](const Catalog& catalog) {
        // The inner lambda lets each check return early with its own error, while the outer
        // callback hands the outcome out through schema_id.
        schema_id = [&]() -> Result<std::uint64_t> {
            const CatalogEntry* entry = find_live_table(catalog.tables, table);
            if (entry == nullptr) return fail(Error::not_found(fmt::format("table {} not found", table)));
            // Only a replace names an old index, and that index must be on the table now;
            // otherwise the request ends with NotFound before a job exists.
            if (kind.kind == IndexBuildKind::Kind::Replace &&
                std::none_of(entry->schema.indexes.begin(), entry->schema.indexes.end(),
                             [&](const IndexDef& index) { return index.name == kind.expected_old_name; })) {
                return fail(Error::not_found(
                    fmt::format("index {} does not exist on {}", kind.expected_old_name, table)));
            }
            if (auto valid = validate_index_options(kind.definition); !valid) return fail(std::move(valid.error()));
            if (auto product = check_product_quantization(*entry, kind.definition); !product) {
                return fail(std::move(product.error()));
            }
            // The probe carries the id just read, so the dry run tests the command itself and not
            // a stale expectation. Its delta is discarded.
            IndexBuildSpec probe{kIndexBuildSpecVersion, table, entry->schema.schema_id, kind};
            auto tried = apply_catalog_command(catalog, index_build_command(probe, entry->schema.schema_id),
                                               engine_record_checks());
            if (!tried) return fail(std::move(tried.error()));
            return entry->schema.schema_id;
        }();
    });
    if (!schema_id) return fail(std::move(schema_id.error()));
    // Only proves the table is mounted.
    if (auto handle = table_handle(database, table); !handle) return fail(std::move(handle.error()));

    auto definition = encode_index_build_spec(IndexBuildSpec{kIndexBuildSpecVersion, table, *schema_id, kind});
    if (!definition) return fail(std::move(definition.error()));
    // The job's target is the new definition's name, so a replace is recorded under the index
    // being built and not under the one it removes.
    return jobs.create_index_build_job(JobTarget{table, kind.definition.name}, std::move(*definition));
}

namespace {

// Records first and starts second, because the thread is started from the record. If starting
// fails, the caller gets the error and no job id, though the record has been made by then.
Result<std::uint64_t> start(const Database& database, IndexBuildJobs& jobs, const std::string& table,
                            const IndexBuildKind& kind) {
    auto job = create_index_build_job(database, jobs, table, kind);
    if (!job) return fail(std::move(job.error()));
    if (auto spawned = jobs.spawn_index_build_job(*job); !spawned) return fail(std::move(spawned.error()));
    return job->job_id;
}

}  // namespace

Result<std::uint64_t> start_create_index(const Database& database, IndexBuildJobs& jobs, const std::string& table,
                                         IndexDef definition) {
    // The empty middle field is the old index name, which the checks in this file read only for a
    // replace.
    return start(database, jobs, table, IndexBuildKind{IndexBuildKind::Kind::Create, {}, std::move(definition)});
}

// The old name may equal the new one. The already-published test then asks only for the new
// definition and does not require the old name to be gone.
Result<std::uint64_t> start_replace_index(const Database& database, IndexBuildJobs& jobs, const std::string& table,
                                          const std::string& expected_old_name, IndexDef definition) {
    return start(database, jobs, table,
                 IndexBuildKind{IndexBuildKind::Kind::Replace, expected_old_name, std::move(definition)});
}

namespace {

// What the built index itself holds over `row_count` rows, by its kind's
// own estimate (nothing for a kind that gives none).
tl::expected<std::uint64_t, JobError> built_index_bytes(const IndexBuildWork& state,
                                                        const std::vector<ColumnDef>& columns,
                                                        std::uint64_t row_count) {
    const IndexDef& definition = built_definition(state.spec);
    const index::IndexKindRow& kind = index::index_kind_row(definition.kind);
    // A kind without an estimate adds zero, so the reservation then rests on the rows alone.
    if (!kind.build_bytes) return 0;
    auto index_bytes = kind.build_bytes(definition, columns, row_count);
    if (!index_bytes) return tl::unexpected(JobError::phase_failed(std::move(index_bytes.error())));
    return *index_bytes;
}

}  // namespace

// Runs after the rows are read and before the index is built from them. One reservation lives in
// the state across catch-up rounds: the first call creates it, and later calls resize it to the
// new total instead of adding to it. Without a governor nothing is reserved, but the estimate is
// still made, so an error from the index kind's own estimate still ends the build.
tl::expected<void, JobError> reserve_index_build_memory(const Database& database, IndexBuildWork& state,
                                                        const std::vector<ColumnDef>& columns,
                                                        BuildRows& rows) {
    std::uint64_t row_bytes = 0;
    // Where every column read is of fixed width the row count is enough: 1,000,000 rows at 144
    // bytes give 144,000,000. Otherwise the rows are walked.
    if (const auto fixed = fixed_row_bytes(columns, rows.columns())) {
        row_bytes = mul(rows.size(), *fixed);
    } else {
        row_bytes = counted_row_bytes(rows);
    }
    auto index_bytes = built_index_bytes(state, columns, rows.size());
    if (!index_bytes) return tl::unexpected(std::move(index_bytes.error()));
    // The rows' share counts twice and the index once: 144,000,000 bytes of rows and 50,000,000 of
    // index ask for 338,000,000.
    const std::uint64_t estimate = saturating_add_u64(mul(2, row_bytes), *index_bytes);
    const std::shared_ptr<MemoryGovernor>& governor = database.core().services().memory_governor;
    if (!governor) return {};
    // The refusal names the three numbers a reader needs to act on it: what
    // the build asked for, the budget it asked within and how much of that
    // others hold already (what is left, alone, reads like a limit).
    auto refused = [&](const MemoryGovernorError&) {
        const MemoryGovernorConfig& config = governor->config();
        // The budget reported is the tighter of two limits. With a class budget of 9 GiB, a
        // maximum of 10 GiB and a reserved floor of 2 GiB this class may not use, it is min(9, 8)
        // = 8 GiB.
        const std::uint64_t budget = std::min(
            config.class_budgets[static_cast<std::size_t>(MemoryClass::Compaction)],
            may_use_reserved_floor(MemoryClass::Compaction) ? config.max_bytes
                                                            : config.max_bytes - config.reserved_floor_bytes);
        return tl::unexpected(JobError::phase_failed(
            fmt::format("index build memory: requested {} bytes, budget {} bytes, already reserved {} bytes",
                        estimate, budget, governor->global_used())));
    };
    // The reservation enters the state only once granted, so a refused first call leaves the state
    // without one.
    if (!state.memory_reservation) {
        auto reserved = MemoryReservation::reserve(governor, MemoryClass::Compaction, estimate);
        if (!reserved) return refused(reserved.error());
        state.memory_reservation.emplace(std::move(*reserved));
        return {};
    }
    if (auto resized = state.memory_reservation->resize(estimate); !resized) return refused(resized.error());
    return {};
}

// Meant for when the rows have been cleared and only the index is left to pay for. It only ever
// shrinks the reservation: 338,000,000 bytes held and an index estimate of 50,000,000 bring it to
// 50,000,000, while an estimate at or above what is held changes nothing. No outcome here fails
// the build.
void keep_built_index_memory(IndexBuildWork& work, const std::vector<ColumnDef>& columns, std::uint64_t row_count) {
    // A kind with no estimate of its own keeps the rows' share for its index.
    if (!work.memory_reservation || !index::index_kind_row(built_definition(work.spec).kind).build_bytes) return;
    auto index_bytes = built_index_bytes(work, columns, row_count);
    // The estimate was given once for the same rows: it cannot fail now.
    if (!index_bytes || *index_bytes >= work.memory_reservation->bytes()) return;
    (void)work.memory_reservation->resize(*index_bytes);
}

}  // namespace rerazuder::core
