#include "query/src/modules/json_modules.h"

#include <optional>
#include <string_view>
#include <utility>

#include "query/src/functions/json_table_rows.h"
#include "query/src/modules/scan_finish.h"

namespace rerazuder::query::external {

namespace {

core::ColumnDef json_column(std::uint16_t id, std::string name, core::TypeKind kind, bool nullable) {
    core::ColumnDef column;
    column.id = id;
    column.name = std::move(name);
    column.ty = core::TypeId(kind);
    column.flags.bits = nullable ? core::ColumnFlags::kNullable : 0;
    return column;
}

class JsonExternalTable final : public ExternalTable {
public:
    JsonExternalTable(Batches batches, std::string module, arrow::SchemaRef schema)
        : batches_(std::move(batches)), module_(std::move(module)), schema_(std::move(schema)) {}

    std::string debug_form() const override {
        std::string fields;
        for (const arrow::Field& field : schema_->fields()) fields += (fields.empty() ? "" : ", ") + field.name;
        return "JsonExternalTable { module: \"" + module_ + "\", schema: [" + fields + "] }";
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
    std::string module_;
    arrow::SchemaRef schema_;
};

class JsonModule final : public ExternalModule {
public:
    JsonModule(std::string name, bool tree) : name_(std::move(name)), tree_(tree) {}

    std::string name() const override { return name_; }

    QueryResult<ModuleDeclaration> declare() const override {
        using core::TypeKind;
        ModuleDeclaration declaration;
        declaration.schema.columns = {
            json_column(1, "key", TypeKind::Bytes, true),     json_column(2, "value", TypeKind::Bytes, true),
            json_column(3, "type", TypeKind::Bytes, true),    json_column(4, "atom", TypeKind::Bytes, true),
            json_column(5, "id", TypeKind::Int64, false),     json_column(6, "parent", TypeKind::Int64, true),
            json_column(7, "fullkey", TypeKind::Bytes, true), json_column(8, "path", TypeKind::Bytes, true),
            json_column(9, "json", TypeKind::Bytes, true),    json_column(10, "root", TypeKind::Bytes, true)};
        declaration.hidden_columns = {"json", "root"};
        declaration.capabilities.read_only = true;
        declaration.capabilities.deterministic = true;
        declaration.capabilities.trigger_safe = true;
        return declaration;
    }

    QueryResult<std::shared_ptr<const ExternalTable>> connect(const ModuleContext& context,
                                                              const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (entry.args.empty() || entry.args.size() > 2) {
            return fail(QueryError::schema(name_ + " external table requires one JSON argument and an optional root path"));
        }
        std::optional<std::string_view> root;
        if (entry.args.size() == 2) root = entry.args[1].text;
        auto batch = functions::json_each_rows(name_, entry.args[0].text, root, tree_);
        if (!batch) return fail(QueryError::query_engine(batch.error().text()));
        arrow::SchemaRef schema = batch->schema();
        Batches batches{std::make_shared<const arrow::RecordBatch>(std::move(*batch))};
        return std::shared_ptr<const ExternalTable>(
            std::make_shared<JsonExternalTable>(std::move(batches), name_, std::move(schema)));
    }

private:
    std::string name_;
    bool tree_;
};

}  // namespace

std::vector<std::shared_ptr<const ExternalModule>> make_json_modules() {
    return {std::make_shared<const JsonModule>("json_each", false), std::make_shared<const JsonModule>("json_tree", true),
            std::make_shared<const JsonModule>("jsonb_each", false),
            std::make_shared<const JsonModule>("jsonb_tree", true)};
}

}  // namespace rerazuder::query::external
