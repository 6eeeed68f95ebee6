#include "core/src/catalog/external_table_record.h"

#include <array>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/trigger_program_validation.h"
#include "core/src/routines/procedure_validation.h"
#include "core/src/routines/stored_trigger_validation.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_validation.h"
#include "core/src/unicode_text.h"
#include "platform/include/codec.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

json::ReadResult<ModuleArg> read_module_arg(json::JsonValue value) {
    const json::Node node(value);
    auto variant = json::read_adjacent_variant(node, {"adjacently tagged enum ModuleArg"}, kModuleArgKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    auto text = json::read_string(*variant->content);
    if (!text) return json::Failure(std::move(text.error()));
    return ModuleArg{static_cast<ModuleArgKind>(variant->index), std::move(*text)};
}

namespace json = platform::json;

namespace {

struct Field {
    std::string_view key;
    std::size_t position;
};

constexpr Field kName{"name", 0};
constexpr Field kModule{"module", 1};
constexpr Field kArgs{"args", 2};
constexpr Field kDeclaredSchema{"declared_schema", 3};
constexpr Field kHiddenColumns{"hidden_columns", 4};
constexpr Field kCapabilities{"capabilities", 6};
constexpr Field kCreatedEpoch{"created_epoch", 7};

const json::JsonValue* field_of(const json::JsonValue& record, Field field) {
    if (const json::JsonObject* object = record.as_object()) return object->find(field.key);
    if (const json::JsonArray* array = record.as_array()) {
        return field.position < array->size() ? &(*array)[field.position] : nullptr;
    }
    return nullptr;
}

json::JsonValue* field_of(json::JsonValue& record, Field field) {
    return const_cast<json::JsonValue*>(field_of(static_cast<const json::JsonValue&>(record), field));
}

const std::string* text_field(const json::JsonValue& record, Field field) {
    const json::JsonValue* value = field_of(record, field);
    return value == nullptr ? nullptr : value->as_string();
}

// A hidden column is its name, or a record whose first field is its name.
const std::string* hidden_column_name(const json::JsonValue& column) {
    if (const std::string* name = column.as_string()) return name;
    return text_field(column, kName);
}

class EngineRecordChecks final : public CatalogRecordChecks {
public:
    Result<void> validate_external_table(const ExternalTableEntry& entry) const override {
        return validate_external_table_entry(entry);
    }
    // Stored procedures: the check by themselves; the check against the
    // catalog runs where the catalog is at hand (creation, replacement).
    Result<void> validate_procedure(const StoredProcedure& procedure) const override {
        return validate_stored_procedure(procedure);
    }
    Result<void> validate_trigger(const StoredTrigger& trigger) const override {
        return validate_stored_trigger(trigger);
    }
    Result<void> check_trigger_against_catalog(const Catalog& catalog, const StoredTrigger& trigger) const override {
        return validate_trigger_against_catalog(catalog, trigger);
    }
};

}  // namespace

std::string external_table_state_dir(std::string_view name) { return fmt::format("{}/{}", kExternalStateDir, name); }

std::string external_table_state_path(std::string_view name) {
    return external_table_state_dir(name) + "/state.json";
}

Result<void> check_external_table_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return fail(Error::invalid_argument(fmt::format("invalid external table name {}", name)));
    }
    return {};
}

Result<void> check_external_object_name(std::string_view label, std::string_view name) {
    bool valid = !name.empty();
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-';
        if (!allowed) valid = false;
    }
    if (valid) return {};
    return fail(Error::invalid_argument(
        fmt::format("{} name {} must be non-empty ASCII alphanumeric, '_' or '-'", label, quote_text(name))));
}

Result<void> validate_new_external_table_entry(std::string_view name, std::string_view module,
                                              const std::vector<std::string>& hidden_columns,
                                              const Schema& declared_schema) {
    if (auto valid = check_external_object_name("external table", name); !valid) return valid;
    if (auto valid = check_external_object_name("external table module", module); !valid) return valid;
    std::set<std::string_view> seen;
    for (const std::string& column : hidden_columns) {
        if (auto valid = check_external_object_name("external table hidden column", column); !valid) return valid;
        if (!seen.insert(column).second) {
            return fail(Error::invalid_argument(
                fmt::format("duplicate external table hidden column {}", quote_text(column))));
        }
    }
    return validate_schema_columns(declared_schema);
}

Result<void> validate_external_table_entry(const ExternalTableEntry& entry) {
    const std::string* name = text_field(entry.value, kName);
    if (name == nullptr) return fail(Error::invalid_argument("invalid external table name"));
    if (auto valid = check_external_table_name(*name); !valid) return valid;
    const std::string* module = text_field(entry.value, kModule);
    if (module == nullptr || module->empty()) return fail(Error::invalid_argument("invalid external table module"));
    // Every argument must read back as the module will read it, so that a
    // registered table never holds one its module cannot be given.
    if (const json::JsonValue* args = field_of(entry.value, kArgs); args != nullptr && !args->is_null()) {
        const json::JsonArray* list = args->as_array();
        if (list == nullptr) return fail(Error::invalid_argument("invalid external table module argument: not a list"));
        for (const json::JsonValue& arg : *list) {
            if (auto read = read_module_arg(arg); !read) {
                return fail(Error::invalid_argument("invalid external table module argument: " +
                                                    read.error().message));
            }
        }
    }
    if (const json::JsonValue* hidden = field_of(entry.value, kHiddenColumns); hidden != nullptr && !hidden->is_null()) {
        const json::JsonArray* columns = hidden->as_array();
        if (columns == nullptr) return fail(Error::invalid_argument("invalid external table hidden column"));
        std::set<std::string, std::less<>> seen;
        for (const json::JsonValue& column : *columns) {
            const std::string* column_name = hidden_column_name(column);
            if (column_name == nullptr || column_name->empty()) {
                return fail(Error::invalid_argument("invalid external table hidden column"));
            }
            if (!seen.insert(*column_name).second) {
                return fail(Error::invalid_argument(
                    fmt::format("duplicate external table hidden column {}", *column_name)));
            }
        }
    }
    if (const json::JsonValue* epoch = field_of(entry.value, kCreatedEpoch);
        epoch != nullptr && !external_table_created_epoch(entry)) {
        return fail(Error::invalid_argument("invalid external table created_epoch"));
    }
    return {};
}

std::optional<std::string> external_table_name(const ExternalTableEntry& entry) {
    const std::string* name = text_field(entry.value, kName);
    if (name == nullptr) return std::nullopt;
    return *name;
}

std::optional<std::uint64_t> external_table_created_epoch(const ExternalTableEntry& entry) {
    const json::JsonValue* value = field_of(entry.value, kCreatedEpoch);
    if (value == nullptr || value->as_number() == nullptr) return std::nullopt;
    return value->as_number()->as_u64();
}

Result<void> set_external_table_created_epoch(ExternalTableEntry& entry, std::uint64_t epoch) {
    if (json::JsonObject* object = entry.value.as_object()) {
        object->insert(std::string(kCreatedEpoch.key), json::JsonValue(epoch));
        return {};
    }
    json::JsonValue* field = field_of(entry.value, kCreatedEpoch);
    if (field == nullptr) return fail(Error::invalid_argument("invalid external table created_epoch"));
    *field = json::JsonValue(epoch);
    return {};
}

std::string external_table_module(const ExternalTableEntry& entry) {
    const std::string* module = text_field(entry.value, kModule);
    return module == nullptr ? std::string() : *module;
}

std::optional<std::vector<ModuleArg>> external_table_args(const ExternalTableEntry& entry) {
    std::vector<ModuleArg> out;
    const json::JsonValue* args = field_of(entry.value, kArgs);
    if (args == nullptr || args->is_null()) return out;
    const json::JsonArray* list = args->as_array();
    if (list == nullptr) return std::nullopt;
    for (const json::JsonValue& arg : *list) {
        auto read = read_module_arg(arg);
        if (!read) return std::nullopt;
        out.push_back(std::move(*read));
    }
    return out;
}

ModuleCapabilities external_table_capabilities(const ExternalTableEntry& entry) {
    ModuleCapabilities out;
    const json::JsonValue* flags = field_of(entry.value, kCapabilities);
    if (flags == nullptr) return out;
    const std::array<std::pair<std::string_view, bool*>, 6> named = {{
        {"read_only", &out.read_only},
        {"insert_only", &out.insert_only},
        {"writable", &out.writable},
        {"deterministic", &out.deterministic},
        {"trigger_safe", &out.trigger_safe},
        {"transaction_safe", &out.transaction_safe},
    }};
    for (std::size_t i = 0; i < named.size(); ++i) {
        const json::JsonValue* flag = field_of(*flags, Field{named[i].first, i});
        const bool* set = flag == nullptr ? nullptr : flag->as_bool();
        if (set == nullptr) return ModuleCapabilities{};
        *named[i].second = *set;
    }
    return out;
}

std::vector<ColumnDef> external_table_columns(const ExternalTableEntry& entry) {
    const json::JsonValue* schema = field_of(entry.value, kDeclaredSchema);
    if (schema == nullptr || schema->is_null()) return {};
    auto read = read_schema(json::Node(*schema));
    if (!read) return {};
    return std::move(read->columns);
}

const ExternalTableEntry* find_external_table(const Catalog& catalog, std::string_view name) {
    for (const ExternalTableEntry& entry : catalog.external_tables) {
        const std::string* own = text_field(entry.value, kName);
        if (own != nullptr && *own == name) return &entry;
    }
    return nullptr;
}

const CatalogRecordChecks& engine_record_checks() {
    static const EngineRecordChecks checks;
    return checks;
}

bool is_valid_utf8_name(std::string_view name) {
    return !platform::describe_invalid_utf8(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

std::set<std::string, std::less<>> external_table_names(const Catalog& catalog) {
    std::set<std::string, std::less<>> names;
    for (const ExternalTableEntry& external : catalog.external_tables) {
        if (auto name = external_table_name(external)) names.insert(std::move(*name));
    }
    return names;
}

}  // namespace rerazuder::core
