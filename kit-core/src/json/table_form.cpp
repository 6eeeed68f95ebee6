#include "kit-core/src/json/table_form.h"

#include "kit-core/src/json/column_form.h"
#include "kit-core/src/json/index_form.h"
#include "platform/src/json/record_description.h"
#include "platform/src/json/text_enum_readers.h"
#include "platform/src/json/text_value_readers.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::ReadResult;

ReadResult<OnDeleteAction> read_on_delete(JsonTextReader& in) {
    auto index = json::json_read_unit_variant(in, kOnDeleteActionNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<OnDeleteAction>(*index);
}

namespace {

constexpr auto kForeignKeyForm = json::record_form<ForeignKey>(
    {"struct ForeignKey"}, nullptr,
    json::field("name", &ForeignKey::name),
    json::field("columns", &ForeignKey::columns),
    json::field("references_table", &ForeignKey::references_table),
    json::field("references_columns", &ForeignKey::references_columns),
    json::field("on_delete", &ForeignKey::on_delete, &read_on_delete).or_default());

constexpr auto kUniqueForm = json::record_form<UniqueConstraint>(
    {"struct UniqueConstraint"}, nullptr,
    json::field("name", &UniqueConstraint::name),
    json::field("columns", &UniqueConstraint::columns));

constexpr auto kCheckForm = json::record_form<CheckConstraint>(
    {"struct CheckConstraint"}, nullptr,
    json::field("name", &CheckConstraint::name),
    json::field("expr", &CheckConstraint::expr));

ReadResult<ForeignKey> read_foreign_key(JsonTextReader& in) { return kForeignKeyForm.read_text(in); }
ReadResult<UniqueConstraint> read_unique(JsonTextReader& in) { return kUniqueForm.read_text(in); }
ReadResult<CheckConstraint> read_check(JsonTextReader& in) { return kCheckForm.read_text(in); }

constexpr auto kTableForm = json::record_form<Table>(
    {"struct Table"}, nullptr,
    json::field("id", &Table::id),
    json::field("name", &Table::name),
    json::field("columns", &Table::columns, json::text_list_of(&read_column)),
    json::field("primary_key", &Table::primary_key),
    json::field("indexes", &Table::indexes, json::text_list_of(&read_index)).or_default(),
    json::field("foreign_keys", &Table::foreign_keys, json::text_list_of(&read_foreign_key)).or_default(),
    json::field("unique_constraints", &Table::unique_constraints, json::text_list_of(&read_unique))
        .or_default(),
    json::field("check_constraints", &Table::check_constraints, json::text_list_of(&read_check))
        .or_default());

// The document's top-level record: its tables, before the build.
struct SchemaHelper {
    std::vector<Table> tables;
};

constexpr auto kSchemaHelperForm = json::record_form<SchemaHelper>(
    {"struct SchemaHelper"}, nullptr,
    json::field("tables", &SchemaHelper::tables, json::text_list_of(&read_table)));

}  // namespace

ReadResult<Table> read_table(JsonTextReader& in) { return kTableForm.read_text(in); }

ReadResult<std::vector<Table>> read_schema_tables(JsonTextReader& in) {
    auto helper = kSchemaHelperForm.read_text(in);
    if (!helper) return Failure(std::move(helper.error()));
    return std::move(helper->tables);
}

}  // namespace rerazuder::kit
