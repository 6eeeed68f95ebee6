#include "core/src/commit/generated_embeddings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/src/commit/commit_step_support.h"
#include "core/src/database/table_handle.h"
#include "core/src/embedding_calls/embedding_generation.h"
#include "core/src/embedding/embedding_provider_registry.h"
#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/memory_governor/memory_reservation.h"
#include "platform/include/hashing.h"
#include "platform/include/json.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

namespace {

// The double as the shortest plain decimal that reads back as it ("1",
// "0.5"); never an exponent.
std::string float64_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

std::string uuid_text(const Uuid& uuid) {
    std::string out;
    out.reserve(32);
    for (uint8_t byte : uuid) out += fmt::format("{:02x}", byte);
    return out;
}

Result<std::string> cell_text(const Value* value) {
    if (value == nullptr) return std::string();
    switch (value->kind()) {
        case ValueKind::Null: return std::string();
        case ValueKind::Bool: return std::string(value->as_bool() ? "true" : "false");
        case ValueKind::Int64: return fmt::format("{}", value->as_int64());
        case ValueKind::Decimal: {
            std::string out;
            platform::json::write_json_i128(out, value->as_decimal());
            return out;
        }
        case ValueKind::Float64: return float64_text(value->as_float64());
        case ValueKind::Bytes: {
            const std::vector<uint8_t>& bytes = value->as_bytes();
            if (platform::describe_invalid_utf8(bytes)) {
                return fail(Error::invalid_argument("embedding source is not UTF-8"));
            }
            return std::string(bytes.begin(), bytes.end());
        }
        case ValueKind::Json: {
            const std::vector<uint8_t>& text = value->as_json();
            return std::string(text.begin(), text.end());
        }
        case ValueKind::Interval: {
            const Interval& interval = value->as_interval();
            return fmt::format("{}:{}:{}", interval.months, interval.days, interval.nanos);
        }
        case ValueKind::Uuid: return uuid_text(value->as_uuid());
        case ValueKind::Embedding:
        case ValueKind::GeneratedEmbedding:
            return fail(Error::invalid_argument("embedding columns cannot be embedding text sources"));
    }
    return std::string();
}

const Value* first_cell(const std::vector<Cell>& cells, std::uint16_t column_id) {
    for (const Cell& cell : cells) {
        if (cell.column_id == column_id) return &cell.value;
    }
    return nullptr;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

std::vector<Cell>* cells_of(StagedWrite& write) {
    if (auto* insert = std::get_if<staged_op::Insert>(&write.op)) return &insert->cells;
    if (auto* update = std::get_if<staged_op::Update>(&write.op)) return &update->cells;
    return nullptr;
}

Sha256Digest text_digest(std::string_view text) {
    return platform::sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// One generated column of one write: its value computed and put in place of
// whatever the write carried.
Result<void> generate_column(const Database& database, const Schema& schema, std::uint64_t table_id,
                             const ColumnDef& column, StagedWrite& write, const CancellationScope& scope) {
    DatabaseCore& core = database.core();
    const EmbeddingSource& source = *column.embedding_source;
    const GeneratedEmbeddingSpec& spec = source.spec;
    std::vector<Cell>& cells = *cells_of(write);
    auto input = render_embedding_input(schema, spec, cells);
    if (!input) return fail(std::move(input.error()));

    // Held for this column only; the guard gives it back on every path.
    const std::uint64_t wanted = input->size() + 4ull * spec.dimension;
    std::optional<MemoryReservation> reservation;
    if (const std::shared_ptr<MemoryGovernor>& governor = core.services().memory_governor) {
        auto reserved = MemoryReservation::reserve(governor, MemoryClass::AiCandidates, wanted);
        if (!reserved) return fail(Error::resource_limit_exceeded("embedding memory", wanted, reserved.error().available()));
        reservation.emplace(std::move(*reserved));
    }

    const EmbeddingProviderRegistry& registry = core.embedding_providers();
    auto resolved = resolve_embedding_provider(registry, source);
    if (!resolved) return fail(map_embedding_error(std::move(resolved.error())));
    if (auto bound = check_generated_embedding_identity(core, table_id, column.id, resolved->provider->identity());
        !bound) {
        return bound;
    }
    const std::vector<std::string> texts = {*input};
    auto embedded = embed_texts(registry, source, texts, spec.dimension, scope, kGeneratedColumnOperation,
                                EmbeddingLimits{});
    if (!embedded) return fail(map_embedding_error(std::move(embedded.error())));

    std::erase_if(cells, [&](const Cell& cell) { return cell.column_id == column.id; });
    if (embedded->vectors.empty()) return fail(Error::other("embedding provider returned no vector"));
    // Provenance names the handle that produced the vector, which a
    // replacement in the registry may have changed since the lookup above.
    const EmbeddingProvider& provider = *embedded->used.provider;
    GeneratedEmbeddingValue value;
    value.vector = std::move(embedded->vectors.front());
    value.metadata.provider_id = provider.provider_id();
    value.metadata.model_id = provider.model_id();
    value.metadata.model_version = provider.model_version();
    value.metadata.preprocessing_version = provider.preprocessing_version();
    value.metadata.source_fingerprint = text_digest(*input);
    value.metadata.status = EmbeddingGenerationStatus::Ready;
    value.metadata.last_error_category = std::nullopt;
    value.metadata.attempt_count = 1;
    value.metadata.semantic_identity = provider.identity();
    value.metadata.provider_registry_generation = embedded->used.generation;
    cells.push_back(Cell{column.id, Value::generated_embedding(std::move(value))});
    if (auto* update = std::get_if<staged_op::Update>(&write.op)) update->changed_columns.push_back(column.id);
    return {};
}

}  // namespace

Result<std::string> render_embedding_input(const Schema& schema, const GeneratedEmbeddingSpec& spec,
                                           const std::vector<Cell>& cells) {
    std::vector<std::pair<std::string_view, std::string>> texts;
    texts.reserve(spec.source_columns.size());
    for (std::uint16_t source_id : spec.source_columns) {
        const ColumnDef* source = schema.find_column(source_id);
        if (source == nullptr) return fail(Error::schema(fmt::format("unknown embedding source {}", source_id)));
        auto text = cell_text(first_cell(cells, source_id));
        if (!text) return fail(std::move(text.error()));
        texts.emplace_back(source->name, std::move(*text));
    }
    if (spec.input_template.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i != 0) joined += '\n';
            joined += texts[i].second;
        }
        return joined;
    }
    std::string rendered = spec.input_template;
    for (const auto& [name, text] : texts) replace_all(rendered, fmt::format("{{{}}}", name), text);
    if (rendered.find_first_of("{}") != std::string::npos) {
        return fail(Error::schema("embedding input template contains an unknown placeholder"));
    }
    return rendered;
}

Result<void> check_generated_embedding_identity(const DatabaseCore& core, std::uint64_t table_id,
                                                std::uint16_t column_id, const EmbeddingProviderRef& identity) {
    const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
    if (!handle) return {};
    std::optional<EmbeddingProviderRef> bound;
    {
        const TableLockGuard guard = lock_table(*handle);
        const auto& ann = index::ann_indexes(guard.table().memory().indexes);
        if (auto index = ann.find(column_id); index != ann.end()) bound = index->second.semantic_identity();
    }
    if (!bound || *bound == identity) return {};
    return fail(map_embedding_error(
        embedding_error::SemanticIdentityMismatch{column_id, bound->fingerprint(), identity.fingerprint()}));
}

namespace {

bool generates_column(const ColumnDef& column) {
    return column.embedding_source && column.embedding_source->kind == EmbeddingSourceKind::GeneratedColumnSpec;
}

void sort_changed_columns(staged_op::Update& update) {
    std::ranges::sort(update.changed_columns);
    const auto [first, last] = std::ranges::unique(update.changed_columns);
    update.changed_columns.erase(first, last);
}

// Whether a table has an ANN index that could bind a generated cell's
// identity, read once for each stretch of writes to one table: a table
// without one passes every cell, so its cells are not walked.
class AnnIndexesSeen {
public:
    bool any(const DatabaseCore& core, std::uint64_t table_id) {
        if (read_ && table_id_ == table_id) return any_;
        return read(core, table_id);
    }

private:
    bool read(const DatabaseCore& core, std::uint64_t table_id) {
        read_ = true;
        table_id_ = table_id;
        any_ = false;
        if (const std::optional<TableHandle> handle = core.mounted_tables().find(table_id)) {
            const TableLockGuard guard = lock_table(*handle);
            any_ = !index::ann_indexes(guard.table().memory().indexes).empty();
        }
        return any_;
    }

    bool read_ = false;
    bool any_ = false;
    std::uint64_t table_id_ = 0;
};

// A generated embedding staged into any column must carry the identity its
// column is bound to. Inline: it runs for every write of a large commit.
// In a few writes the table's indexes are looked at only for a row that
// carries such a value: most carry none, and the look takes the table's
// lock. A large commit's rows are not read for them: its tables are looked
// at once a stretch of their writes instead.
inline Result<void> check_generated_cells(const Database& database, StagedWrite& write, AnnIndexesSeen& seen,
                                          bool cells_first) {
    if (std::holds_alternative<staged_op::Delete>(write.op) || std::holds_alternative<staged_op::Truncate>(write.op)) {
        return {};
    }
    if (!cells_first && !seen.any(database.core(), write.table_id)) return {};
    const std::vector<Cell>* cells = cells_of(write);
    for (const Cell& cell : *cells) {
        if (cell.value.kind() != ValueKind::GeneratedEmbedding) continue;
        if (cells_first && !seen.any(database.core(), write.table_id)) return {};
        if (auto bound = check_generated_embedding_identity(database.core(), write.table_id, cell.column_id,
                                                            cell.value.as_generated_embedding().metadata.semantic_identity);
            !bound) {
            return bound;
        }
    }
    return {};
}

}  // namespace

Result<void> generate_column_embeddings(const Database& database, std::vector<StagedWrite>& writes,
                                        const CancellationScope* scope) {
    // Only the schemas that generate a column are kept: most commits write
    // none, and copying every table's schema cost each commit a catalog copy.
    std::map<std::uint64_t, Schema> schemas;
    database.core().catalog().read([&](const Catalog& catalog) {
        for (const CatalogEntry& entry : catalog.tables) {
            if (std::ranges::any_of(entry.schema.columns, generates_column)) {
                schemas.emplace(entry.table_id, entry.schema);
            }
        }
    });
    if (schemas.empty()) {
        // Nothing to generate: one pass over the writes does what the two
        // passes below would, in the same order, without walking a large
        // write list twice.
        AnnIndexesSeen seen;
        for (StagedWrite& write : writes) {
            if (auto* update = std::get_if<staged_op::Update>(&write.op)) sort_changed_columns(*update);
            if (auto checked = check_generated_cells(database, write, seen, writes.size() <= kFewWrites); !checked) {
                return checked;
            }
        }
        return {};
    }
    const CancellationScope own_scope = scope ? *scope : new_cancellation_scope(std::nullopt);

    for (StagedWrite& write : writes) {
        if (cells_of(write) == nullptr) continue;
        // A table the catalog does not hold has no generated columns; the
        // pipeline's own refusal of it ("table {} not mounted") follows.
        if (auto schema = schemas.find(write.table_id); schema != schemas.end()) {
            for (const ColumnDef& column : schema->second.columns) {
                if (!generates_column(column)) continue;
                if (auto generated =
                        generate_column(database, schema->second, write.table_id, column, write, own_scope);
                    !generated) {
                    return generated;
                }
            }
        }
        if (auto* update = std::get_if<staged_op::Update>(&write.op)) sort_changed_columns(*update);
    }

    AnnIndexesSeen seen;
    for (StagedWrite& write : writes) {
        if (auto checked = check_generated_cells(database, write, seen, writes.size() <= kFewWrites); !checked) {
            return checked;
        }
    }
    return {};
}

}  // namespace rerazuder::core
