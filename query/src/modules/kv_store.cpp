#include "query/src/modules/kv_store.h"

#include <utility>

#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/modules/external_rows.h"
#include "query/src/modules/scan_finish.h"

namespace rerazuder::query::external {

namespace {

constexpr std::string_view kName = "kv_store";

// A snapshot of the rows as they were at connect.
class KvStoreExternalTable final : public ExternalTable {
public:
    KvStoreExternalTable(Batches batches, arrow::SchemaRef schema)
        : batches_(std::move(batches)), schema_(std::move(schema)) {}

    std::string debug_form() const override {
        std::string fields;
        for (const arrow::Field& field : schema_->fields()) fields += (fields.empty() ? "" : ", ") + field.name;
        return "KvStoreExternalTable { schema: [" + fields + "], .. }";
    }
    arrow::SchemaRef schema() const override { return schema_; }

    QueryResult<ModuleScanPlan> plan(const ModuleScanRequest& request,
                                     const core::CancellationScope& scope) const override {
        return default_module_plan(request, scope);
    }

    QueryResult<ModuleScanResult> scan(const ModuleScanRequest& request,
                                       const core::CancellationScope& scope) const override {
        return finish_module_scan(schema_, batches_, request.projection, request.limit, &scope);
    }

private:
    Batches batches_;
    arrow::SchemaRef schema_;
};

class KvStoreModule final : public ExternalModule {
public:
    std::string name() const override { return std::string(kName); }

    QueryResult<ModuleDeclaration> declare() const override {
        ModuleDeclaration declaration;
        declaration.schema.columns = {module_column(1, "key", core::TypeKind::Bytes, core::ColumnFlags::kPrimaryKey),
                                      module_column(2, "value", core::TypeKind::Bytes, core::ColumnFlags::kNullable)};
        declaration.capabilities.writable = true;
        declaration.capabilities.deterministic = true;
        declaration.capabilities.trigger_safe = true;
        declaration.capabilities.transaction_safe = true;
        return declaration;
    }

    QueryResult<std::shared_ptr<const ExternalTable>> connect(const ModuleContext& context,
                                                              const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto plain = refuse_module_arguments(kName, entry); !plain) return fail(std::move(plain.error()));
        auto rows = load_external_rows(context, entry);
        if (!rows) return fail(std::move(rows.error()));
        arrow::SchemaRef schema = arrow::arrow_schema_for_columns(entry.declared_schema.columns);
        auto batches = external_rows_to_batch(entry.declared_schema.columns, *rows);
        if (!batches) return fail(std::move(batches.error()));
        return std::shared_ptr<const ExternalTable>(
            std::make_shared<KvStoreExternalTable>(std::move(*batches), std::move(schema)));
    }

    QueryResult<std::vector<ExternalRow>> rows(const ModuleContext& context,
                                               const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto plain = refuse_module_arguments(kName, entry); !plain) return fail(std::move(plain.error()));
        return load_external_rows(context, entry);
    }

    QueryResult<std::string> encode(const ModuleContext& context, const ExternalTableEntry& entry,
                                    std::vector<ExternalRow> rows) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto plain = refuse_module_arguments(kName, entry); !plain) return fail(std::move(plain.error()));
        if (auto valid = validate_external_rows(entry.declared_schema.columns, rows); !valid) {
            return fail(std::move(valid.error()));
        }
        return encode_external_rows(rows);
    }
};

}  // namespace

std::shared_ptr<const ExternalModule> make_kv_store_module() { return std::make_shared<const KvStoreModule>(); }

}  // namespace rerazuder::query::external
