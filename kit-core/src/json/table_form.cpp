#include "kit-core/src/json/table_form.h"

#include "kit-core/src/json/column_form.h"
#include "kit-core/src/json/field_writers.h"
#include "kit-core/src/json/index_form.h"
#include "platform/include/json.h"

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

std::string_view on_delete_name(OnDeleteAction action) {
    return kOnDeleteActionNames[static_cast<std::size_t>(action)];
}

constexpr auto kForeignKeyForm = json::record_form<ForeignKey>(
    {"struct ForeignKey"}, nullptr,
    json::field("name", &ForeignKey::name),
    json::field("columns", &ForeignKey::columns),
    json::field("references_table", &ForeignKey::references_table),
    json::field("references_columns", &ForeignKey::references_columns),
    json::field("on_delete", &ForeignKey::on_delete, &read_on_delete, NameWriter<&on_delete_name>{}).or_default());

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

void write_foreign_key(const ForeignKey& record, json::JsonWriter& out) { kForeignKeyForm.write(out, record); }
void write_unique(const UniqueConstraint& record, json::JsonWriter& out) { kUniqueForm.write(out, record); }
void write_check(const CheckConstraint& record, json::JsonWriter& out) { kCheckForm.write(out, record); }

// The lists of constraints and indexes are left out while empty.

constexpr auto kTableForm = json::record_form<Table>(
    {"struct Table"}, nullptr,
    json::field("id", &Table::id),
    json::field("name", &Table::name),
    json::field("columns", &Table::columns, json::text_list_of(&read_column), ListWriter<&write_column>{}),
    json::field("primary_key", &Table::primary_key),
    json::field("indexes", &Table::indexes, json::text_list_of(&read_index), ListWriter<&write_index>{})
        .or_default()
        .omitted_when_default(),
    json::field("foreign_keys", &Table::foreign_keys, json::text_list_of(&read_foreign_key),
                ListWriter<&write_foreign_key>{})
        .or_default()
        .omitted_when_default(),
    json::field("unique_constraints", &Table::unique_constraints, json::text_list_of(&read_unique),
                ListWriter<&write_unique>{})
        .or_default()
        .omitted_when_default(),
    json::field("check_constraints", &Table::check_constraints, json::text_list_of(&read_check),
                ListWriter<&write_check>{})
        .or_default()
        .omitted_when_default());

// The document's top-level record: its tables, before the build.
struct SchemaHelper {
    std::vector<Table> tables;
};

constexpr std::string_view kTablesKey = "tables";
constexpr ListWriter<&write_table> kTablesWriter;

constexpr auto kSchemaHelperForm = json::record_form<SchemaHelper>(
    {"struct SchemaHelper"}, nullptr,
    json::field(kTablesKey, &SchemaHelper::tables, json::text_list_of(&read_table), kTablesWriter));

}  // namespace

ReadResult<Table> read_table(JsonTextReader& in) { return kTableForm.read_text(in); }

void write_table(const Table& table, json::JsonWriter& out) { kTableForm.write(out, table); }

void write_schema_tables(const std::vector<Table>& tables, json::JsonWriter& out) {
    out.key(kTablesKey);
    kTablesWriter(out, tables);
}

ReadResult<std::vector<Table>> read_schema_tables(JsonTextReader& in) {
    auto helper = kSchemaHelperForm.read_text(in);
    if (!helper) return Failure(std::move(helper.error()));
    return std::move(helper->tables);
}

}  // namespace rerazuder::kit
