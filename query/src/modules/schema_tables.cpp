#include "query/src/modules/schema_tables.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "query/src/arrow/builders.h"
#include "query/src/modules/scan_finish.h"

namespace rerazuder::query::external {

namespace {

constexpr std::string_view kName = "schema_tables";

struct ListingRow {
    std::string name;
    std::string type;
    std::optional<std::string> module;
    std::int64_t ncol = 0;
    std::int64_t created_epoch = 0;
};

std::int64_t clamp_epoch(std::uint64_t epoch) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(epoch, kMax));
}

QueryResult<arrow::RecordBatch> listing_batch(const arrow::SchemaRef& schema, const std::vector<ListingRow>& rows) {
    arrow::StringBuilder schema_names;
    arrow::StringBuilder names;
    arrow::StringBuilder types;
    arrow::Int64Builder ncols(rows.size());
    arrow::StringBuilder modules;
    arrow::Int64Builder epochs(rows.size());
    bool fits = true;
    for (const ListingRow& row : rows) {
        fits = fits && schema_names.append("main") && names.append(row.name) && types.append(row.type);
        ncols.append(row.ncol);
        if (row.module) {
            fits = fits && modules.append(*row.module);
        } else {
            modules.append_null();
        }
        epochs.append(row.created_epoch);
    }
    if (!fits) return fail(QueryError::arrow("schema_tables listing exceeds the text column capacity"));
    return arrow::RecordBatch::make(
        schema, {schema_names.finish(), names.finish(), types.finish(), ncols.finish(), modules.finish(), epochs.finish()},
        rows.size());
}

class SchemaTablesExternalTable final : public ExternalTable {
public:
    explicit SchemaTablesExternalTable(std::shared_ptr<core::Database> database) : database_(std::move(database)) {}

    std::string debug_form() const override {
        return "SchemaTablesExternalTable { schema: [schema_name, name, type, ncol, module, created_epoch] }";
    }

    arrow::SchemaRef schema() const override {
        static const arrow::SchemaRef schema = arrow::make_schema({{"schema_name", arrow::ArrowType::utf8(), false},
                                                                    {"name", arrow::ArrowType::utf8(), false},
                                                                    {"type", arrow::ArrowType::utf8(), false},
                                                                    {"ncol", arrow::ArrowType::int64(), false},
                                                                    {"module", arrow::ArrowType::utf8(), true},
                                                                    {"created_epoch", arrow::ArrowType::int64(), false}});
        return schema;
    }

    QueryResult<ModuleScanPlan> plan(const ModuleScanRequest& request,
                                     const core::CancellationScope& scope) const override {
        return default_module_plan(request, scope);
    }

    QueryResult<ModuleScanResult> scan(const ModuleScanRequest& request,
                                       const core::CancellationScope& scope) const override {
        if (auto checked = scan_checkpoint(&scope, 0); !checked) return fail(std::move(checked.error()));
        const core::Catalog catalog = core::catalog_snapshot(*database_);
        std::vector<ListingRow> rows;
        std::uint64_t live = 0;
        for (const core::CatalogEntry& entry : catalog.tables) {
            if (!entry.is_live()) continue;
            if (auto checked = scan_checkpoint(&scope, live++); !checked) return fail(std::move(checked.error()));
            rows.push_back(ListingRow{.name = entry.name,
                                      .type = "table",
                                      .module = std::nullopt,
                                      .ncol = static_cast<std::int64_t>(entry.schema.columns.size()),
                                      .created_epoch = clamp_epoch(entry.created_epoch)});
        }
        std::uint64_t external = 0;
        for (const core::ExternalTableEntry& entry : catalog.external_tables) {
            if (auto checked = scan_checkpoint(&scope, external++); !checked) return fail(std::move(checked.error()));
            rows.push_back(ListingRow{.name = core::external_table_name(entry).value_or(""),
                                      .type = "external",
                                      .module = core::external_table_module(entry),
                                      .ncol = static_cast<std::int64_t>(core::external_table_columns(entry).size()),
                                      .created_epoch = clamp_epoch(core::external_table_created_epoch(entry).value_or(0))});
        }
        // Byte order, so "B" before "a" and a prefix before its extensions;
        // "external" before "table" for a shared name.
        std::stable_sort(rows.begin(), rows.end(), [](const ListingRow& a, const ListingRow& b) {
            return std::tie(a.name, a.type) < std::tie(b.name, b.type);
        });
        auto batch = listing_batch(schema(), rows);
        if (!batch) return fail(std::move(batch.error()));
        Batches batches{std::make_shared<const arrow::RecordBatch>(std::move(*batch))};
        return finish_module_scan(schema(), std::move(batches), request.projection, request.limit, &scope);
    }

private:
    std::shared_ptr<core::Database> database_;
};

class SchemaTablesModule final : public ExternalModule {
public:
    std::string name() const override { return std::string(kName); }

    QueryResult<ModuleDeclaration> declare() const override {
        ModuleDeclaration declaration;
        declaration.schema.columns = {module_column(1, "schema_name", core::TypeKind::Bytes, 0),
                                      module_column(2, "name", core::TypeKind::Bytes, 0),
                                      module_column(3, "type", core::TypeKind::Bytes, 0),
                                      module_column(4, "ncol", core::TypeKind::Int64, 0),
                                      module_column(5, "module", core::TypeKind::Bytes, core::ColumnFlags::kNullable),
                                      module_column(6, "created_epoch", core::TypeKind::Int64, 0)};
        declaration.capabilities.read_only = true;
        declaration.capabilities.trigger_safe = true;
        return declaration;
    }

    QueryResult<std::shared_ptr<const ExternalTable>> connect(const ModuleContext& context,
                                                              const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto plain = refuse_module_arguments(kName, entry); !plain) return fail(std::move(plain.error()));
        return std::shared_ptr<const ExternalTable>(std::make_shared<SchemaTablesExternalTable>(context.database));
    }
};

}  // namespace

std::shared_ptr<const ExternalModule> make_schema_tables_module() {
    return std::make_shared<const SchemaTablesModule>();
}

}  // namespace rerazuder::query::external
