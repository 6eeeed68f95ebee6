#include "query/src/modules/schema_tables.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "query/src/arrow/builders.h"
#include "query/src/modules/catalog_listing.h"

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

class SchemaTablesExternalTable final : public CatalogListingTable {
public:
    using CatalogListingTable::CatalogListingTable;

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

private:
    QueryResult<arrow::RecordBatch> listing(const core::Database& database,
                                            const core::CancellationScope& scope) const override {
        auto rows = catalog_listing_rows<ListingRow>(
            database, scope,
            [](const core::CatalogEntry& entry) -> QueryResult<ListingRow> {
                return ListingRow{.name = entry.name,
                                  .type = "table",
                                  .module = std::nullopt,
                                  .ncol = static_cast<std::int64_t>(entry.schema.columns.size()),
                                  .created_epoch = clamp_to_int64(entry.created_epoch)};
            },
            [](const core::ExternalTableEntry& entry) -> QueryResult<ListingRow> {
                return ListingRow{
                    .name = core::external_table_name(entry).value_or(""),
                    .type = "external",
                    .module = core::external_table_module(entry),
                    .ncol = static_cast<std::int64_t>(core::external_table_columns(entry).size()),
                    .created_epoch = clamp_to_int64(core::external_table_created_epoch(entry).value_or(0))};
            });
        if (!rows) return fail(std::move(rows.error()));
        return listing_batch(schema(), *rows);
    }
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
