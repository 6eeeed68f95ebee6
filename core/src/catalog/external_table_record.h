#pragma once

// What the engine itself reads and checks of an external table's catalog
// record, which it otherwise carries as written: the table's name (it names
// the table's state directory under `_vtab`), its module, its hidden columns
// and the epoch it was registered at. A record is an object keyed by field
// name or an array in field order: name, module, args, declared_schema,
// hidden_columns, options, capabilities, created_epoch.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_validation.h"
#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// The directory under the database root holding every external table's state.
inline constexpr std::string_view kExternalStateDir = "_vtab";

// Under the database root: the table's state directory, named after the
// table inside `_vtab`, and its state file `state.json` there.
std::string external_table_state_dir(std::string_view name);
std::string external_table_state_path(std::string_view name);

// A name that can name a directory directly under `_vtab`: not empty, not "."
// or "..", without '/' or NUL. InvalidArgument "invalid external table name
// {}" otherwise.
Result<void> check_external_table_name(std::string_view name);

// In this order: the record's name (check_external_table_name); its module,
// a non-empty text (InvalidArgument "invalid external table module"); its
// args, when present, a list whose every element read_module_arg reads
// (InvalidArgument "invalid external table module argument: {}" with the
// reader's message); each
// hidden column's name, a non-empty text or an object or array whose name is
// one (InvalidArgument "invalid external table hidden column"), none
// repeated (InvalidArgument "duplicate external table hidden column {}");
// created_epoch, when present, an unsigned integer (InvalidArgument "invalid
// external table created_epoch").
Result<void> validate_external_table_entry(const ExternalTableEntry& entry);

// A name a new external table, its module or a hidden column may take:
// non-empty, only ASCII letters, digits, '_' and '-'. InvalidArgument
// "{label} name {quoted} must be non-empty ASCII alphanumeric, '_' or '-'".
Result<void> check_external_object_name(std::string_view label, std::string_view name);

// What a new external table must pass beyond the stored record's check, in
// this order: the table's and the module's names, each hidden column's name
// and then its repetition (InvalidArgument "duplicate external table hidden
// column {quoted}"), the declared columns' schema rules (their Schema error).
Result<void> validate_new_external_table_entry(std::string_view name, std::string_view module,
                                              const std::vector<std::string>& hidden_columns,
                                              const Schema& declared_schema);

// The record's name; none when it has no text there.
std::optional<std::string> external_table_name(const ExternalTableEntry& entry);
// The record's created_epoch; none when it has no unsigned integer there.
std::optional<std::uint64_t> external_table_created_epoch(const ExternalTableEntry& entry);
// Sets created_epoch (an array record too short to hold it is refused with
// InvalidArgument "invalid external table created_epoch").
Result<void> set_external_table_created_epoch(ExternalTableEntry& entry, std::uint64_t epoch);

// What stored triggers read of an external table: its module's name, the
// module's capability flags (an object of six booleans or an array in
// this order; a record without them, or with anything else there, has
// every flag clear) and the columns of its declared schema (none when the
// record has no schema that reads back).
struct ModuleCapabilities {
    bool read_only = false;
    bool insert_only = false;
    bool writable = false;
    bool deterministic = false;
    bool trigger_safe = false;
    bool transaction_safe = false;
};
std::string external_table_module(const ExternalTableEntry& entry);
ModuleCapabilities external_table_capabilities(const ExternalTableEntry& entry);
std::vector<ColumnDef> external_table_columns(const ExternalTableEntry& entry);
// The external table of that name in `catalog`, or none.
const ExternalTableEntry* find_external_table(const Catalog& catalog, std::string_view name);

// The record checks the engine runs on a whole catalog: external tables by
// validate_external_table_entry; stored triggers by validate_stored_trigger
// and validate_trigger_against_catalog; stored procedures by
// validate_stored_procedure.
const CatalogRecordChecks& engine_record_checks();

// One argument a virtual-table module was given in an external table's
// definition, with its lexical kind: an identifier, a string literal or a
// number, whose digits are kept as text. Its JSON form is adjacently tagged:
// {"kind":"number","value":"42"} (keys in either order, other keys skipped,
// the tag also as {"number":null}) or ["number","42"].

enum class ModuleArgKind : uint8_t { Ident, String, Number };

inline constexpr std::array<std::string_view, 3> kModuleArgKindNames = {"ident", "string", "number"};

struct ModuleArg {
    ModuleArgKind kind = ModuleArgKind::Ident;
    std::string text;

    friend bool operator==(const ModuleArg&, const ModuleArg&) = default;
};

// Anything but an object or an array is an invalid type expecting
// "adjacently tagged enum ModuleArg"; the content must be a string.
platform::json::ReadResult<ModuleArg> read_module_arg(platform::json::JsonValue value);

// An external table's module arguments in order (none for a record without
// them); none when one does not read back.
std::optional<std::vector<ModuleArg>> external_table_args(const ExternalTableEntry& entry);

// The names under which external tables keep their state in `_vtab`, as
// the catalog's carried external-table records give them.

// Whether a directory entry's name is valid UTF-8: entries whose names are
// not are never judged.
bool is_valid_utf8_name(std::string_view name);

// The names of every external table of `catalog`.
std::set<std::string, std::less<>> external_table_names(const Catalog& catalog);

}  // namespace rerazuder::core
