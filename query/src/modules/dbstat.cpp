#include "query/src/modules/dbstat.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "core/include/catalog.h"
#include "core/include/database/table_lookup.h"
#include "core/include/files.h"
#include "core/include/reads/row_counts.h"
#include "core/include/transaction.h"
#include "query/src/arrow/builders.h"
#include "query/src/modules/catalog_listing.h"

namespace rerazuder::query::external {

namespace {

constexpr std::string_view kName = "dbstat";

struct StatRow {
    std::string name;
    std::string type;
    std::optional<std::int64_t> rows;
    std::optional<std::int64_t> runs;
    std::optional<std::int64_t> memtable_rows;
    std::int64_t columns = 0;
    std::int64_t storage_bytes = 0;
};

// The bytes below `rel` of the root: links count nothing and are never
// followed; a failure of the walk is an execution error of the scan.
QueryResult<std::uint64_t> directory_bytes(const core::DurableDir& root, const std::string& rel,
                                           const core::CancellationScope& scope) {
    if (auto checked = scan_checkpoint(&scope, 0); !checked) return fail(std::move(checked.error()));
    std::optional<QueryError> stopped;
    const core::TreeWalkCheck check = [&](std::uint64_t, std::uint64_t position) {
        auto checked = scan_checkpoint(&scope, position);
        if (checked) return true;
        stopped = std::move(checked.error());
        return false;
    };
    const core::TreeSizeRules rules{.links = core::TreeSizeRules::Links::Nothing,
                                    .unlistable = core::TreeSizeRules::Unlistable::Fails};
    auto bytes = core::tree_bytes(root, rel, rules, check);
    if (bytes) return *bytes;
    core::TreeWalkFailure& failure = bytes.error();
    if (stopped) return fail(std::move(*stopped));
    if (failure.step == core::TreeWalkFailure::Step::Status) {
        return fail(QueryError::query_engine("stat " + failure.path + ": " + failure.text));
    }
    return fail(QueryError::query_engine(std::move(failure.text)));
}

QueryResult<StatRow> engine_table_row(const core::Database& database, const core::CatalogEntry& entry,
                                      const core::CancellationScope& scope) {
    auto handle = core::table_handle(database, entry.name);
    if (!handle) return fail(QueryError::query_engine(handle.error().message()));
    auto pin = core::begin_snapshot(database.core());
    if (!pin) return fail(QueryError::query_engine(pin.error().message()));
    // Held through the walk of the table's files, so the figures and the
    // bytes describe one moment of the table.
    core::TableLockGuard guard = core::lock_table(*handle);
    auto visible = core::visible_row_count(guard.table(), pin->read_point());
    if (!visible) return fail(QueryError::query_engine(visible.error().message()));
    auto bytes = directory_bytes(database.core().root(), "tables/" + std::to_string(entry.table_id), scope);
    if (!bytes) return fail(std::move(bytes.error()));
    return StatRow{.name = entry.name,
                   .type = "table",
                   .rows = clamp_to_int64(*visible),
                   .runs = clamp_to_int64(guard.table().files().run_refs.size()),
                   .memtable_rows = clamp_to_int64(guard.table().counters().row_count),
                   .columns = static_cast<std::int64_t>(entry.schema.columns.size()),
                   .storage_bytes = clamp_to_int64(*bytes)};
}

void append_optional(arrow::Int64Builder& builder, const std::optional<std::int64_t>& value) {
    if (value) {
        builder.append(*value);
    } else {
        builder.append_null();
    }
}

QueryResult<arrow::RecordBatch> stat_batch(const arrow::SchemaRef& schema, const std::vector<StatRow>& rows) {
    arrow::StringBuilder names;
    arrow::StringBuilder types;
    arrow::Int64Builder row_counts(rows.size());
    arrow::Int64Builder runs(rows.size());
    arrow::Int64Builder memtable(rows.size());
    arrow::Int64Builder columns(rows.size());
    arrow::Int64Builder bytes(rows.size());
    bool fits = true;
    for (const StatRow& row : rows) {
        fits = fits && names.append(row.name) && types.append(row.type);
        append_optional(row_counts, row.rows);
        append_optional(runs, row.runs);
        append_optional(memtable, row.memtable_rows);
        columns.append(row.columns);
        bytes.append(row.storage_bytes);
    }
    if (!fits) return fail(QueryError::arrow("dbstat listing exceeds the text column capacity"));
    return arrow::RecordBatch::make(schema,
                                    {names.finish(), types.finish(), row_counts.finish(), runs.finish(),
                                     memtable.finish(), columns.finish(), bytes.finish()},
                                    rows.size());
}

class DbStatExternalTable final : public CatalogListingTable {
public:
    using CatalogListingTable::CatalogListingTable;

    std::string debug_form() const override { return "DbStatExternalTable { schema: .. }"; }

    arrow::SchemaRef schema() const override {
        static const arrow::SchemaRef schema = arrow::make_schema({{"name", arrow::ArrowType::utf8(), false},
                                                                    {"type", arrow::ArrowType::utf8(), false},
                                                                    {"rows", arrow::ArrowType::int64(), true},
                                                                    {"runs", arrow::ArrowType::int64(), true},
                                                                    {"memtable_rows", arrow::ArrowType::int64(), true},
                                                                    {"columns", arrow::ArrowType::int64(), false},
                                                                    {"storage_bytes", arrow::ArrowType::int64(), false}});
        return schema;
    }

private:
    QueryResult<arrow::RecordBatch> listing(const core::Database& database,
                                            const core::CancellationScope& scope) const override {
        auto rows = catalog_listing_rows<StatRow>(
            database, scope, [&](const core::CatalogEntry& entry) { return engine_table_row(database, entry, scope); },
            [&](const core::ExternalTableEntry& entry) -> QueryResult<StatRow> {
                std::string name = core::external_table_name(entry).value_or("");
                auto bytes = directory_bytes(database.core().root(), core::external_table_state_dir(name), scope);
                if (!bytes) return fail(std::move(bytes.error()));
                return StatRow{.name = std::move(name),
                               .type = "external",
                               .rows = std::nullopt,
                               .runs = std::nullopt,
                               .memtable_rows = std::nullopt,
                               .columns = static_cast<std::int64_t>(core::external_table_columns(entry).size()),
                               .storage_bytes = clamp_to_int64(*bytes)};
            });
        if (!rows) return fail(std::move(rows.error()));
        return stat_batch(schema(), *rows);
    }
};

class DbStatModule final : public ExternalModule {
public:
    std::string name() const override { return std::string(kName); }

    QueryResult<ModuleDeclaration> declare() const override {
        ModuleDeclaration declaration;
        declaration.schema.columns = {module_column(1, "name", core::TypeKind::Bytes, 0),
                                      module_column(2, "type", core::TypeKind::Bytes, 0),
                                      module_column(3, "rows", core::TypeKind::Int64, core::ColumnFlags::kNullable),
                                      module_column(4, "runs", core::TypeKind::Int64, core::ColumnFlags::kNullable),
                                      module_column(5, "memtable_rows", core::TypeKind::Int64, core::ColumnFlags::kNullable),
                                      module_column(6, "columns", core::TypeKind::Int64, 0),
                                      module_column(7, "storage_bytes", core::TypeKind::Int64, 0)};
        declaration.capabilities.read_only = true;
        declaration.capabilities.trigger_safe = true;
        return declaration;
    }

    QueryResult<std::shared_ptr<const ExternalTable>> connect(const ModuleContext& context,
                                                              const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto plain = refuse_module_arguments(kName, entry); !plain) return fail(std::move(plain.error()));
        return std::shared_ptr<const ExternalTable>(std::make_shared<DbStatExternalTable>(context.database));
    }
};

}  // namespace

std::shared_ptr<const ExternalModule> make_dbstat_module() { return std::make_shared<const DbStatModule>(); }

}  // namespace rerazuder::query::external
