#include "kit-python/src/transaction_filtered_writes.h"

#include <optional>
#include <string>
#include <string_view>

#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/friendly_filter.h"
#include "kit-python/src/row_texts.h"
#include "kit-python/src/kit_errors.h"
#include "kit-python/src/transaction_methods.h"
#include "kit-python/src/transaction_writes.h"
#include "kit/include/transaction/kit_transaction.h"
#include "kit/include/transaction/write_rules.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using std::string_view;

tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }

PyErr unknown_action(const std::string& action) { return validation_error("unknown on_conflict action " + action); }

kit::OnConflict do_nothing() { return kit::OnConflict{}; }

kit::OnConflict do_update(json::JsonObject set) { return kit::OnConflict{true, std::move(set)}; }

// The value under "set", when it is an object.
std::optional<json::JsonObject> on_conflict_set_row(const json::JsonValue* set) {
    if (set == nullptr || !set->is_object()) {
        return std::nullopt;
    }
    return *set->as_object();
}

tl::expected<kit::OnConflict, PyErr> read_clause_object(const json::JsonObject& clause) {
    if (clause.contains("do_nothing")) {
        return do_nothing();
    }
    const json::JsonValue* update = clause.find("do_update");
    if (update == nullptr) {
        update = clause.find("set");
    }
    if (update != nullptr) {
        // {"do_update": {"set": {...}}}, {"do_update": {...}} and {"set": {...}}.
        if (const json::JsonObject* v = update->as_object()) {
            const json::JsonValue* inner = v->find("set");
            if (inner != nullptr && inner->is_object()) {
                return do_update(*inner->as_object());
            }
            return do_update(*v);
        }
        return fail(validation_error("do_update expects an object"));
    }
    const json::JsonValue* action = clause.find("action");
    if (action == nullptr || !action->is_string()) {
        return fail(on_conflict_action_error());
    }
    const std::string& name = *action->as_string();
    if (name == "do_nothing") {
        return do_nothing();
    }
    if (name == "do_update") {
        // Every clause with a "set" key was taken above, so none is here.
        auto set = on_conflict_set_row(clause.find("set"));
        if (!set) {
            return fail(validation_error("do_update expects set object"));
        }
        return do_update(std::move(*set));
    }
    return fail(unknown_action(name));
}


Outcome projections(const std::vector<json::JsonObject>& rows) { return py_row_texts(rows); }

}  // namespace

tl::expected<kit::OnConflict, PyErr> read_on_conflict(const json::JsonValue& clause) {
    switch (clause.kind()) {
        case json::JsonKind::null:
            return do_nothing();
        case json::JsonKind::string:
            if (*clause.as_string() == "do_nothing") {
                return do_nothing();
            }
            return fail(unknown_action(*clause.as_string()));
        case json::JsonKind::object:
            return read_clause_object(*clause.as_object());
        case json::JsonKind::boolean:
        case json::JsonKind::number:
        case json::JsonKind::array:
            break;
    }
    return fail(validation_error("on_conflict must be a string, object, or null"));
}

Outcome transaction_upsert(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, row_json, on_conflict_json, returning_json] = *given;
    auto row = json_argument(kit::parse_json_object(row_json));
    if (!row) return fail(std::move(row.error()));
    auto clause = json_argument(kit::parse_json_doc(on_conflict_json));
    if (!clause) return fail(std::move(clause.error()));
    auto on_conflict = read_on_conflict(*clause);
    if (!on_conflict) return fail(std::move(on_conflict.error()));
    auto names = json_argument(kit::parse_string_list(returning_json));
    if (!names) return fail(std::move(names.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto written = kit_answer((*txn)->upsert(table, std::move(*row), *on_conflict, *names));
    if (!written) return fail(std::move(written.error()));
    return py_str(row_to_json_string(*written));
}

Outcome transaction_update_where(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, OrNone<string_view>, string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, filter_json, patch_json, returning_json] = *given;
    auto filter = optional_object_filter(filter_json);
    if (!filter) return fail(std::move(filter.error()));
    auto patch = json_argument(kit::parse_json_object(patch_json));
    if (!patch) return fail(std::move(patch.error()));
    auto names = json_argument(kit::parse_string_list(returning_json));
    if (!names) return fail(std::move(names.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto updated = kit_answer((*txn)->update_where(table, *filter, *patch, *names));
    if (!updated) return fail(std::move(updated.error()));
    return projections(*updated);
}

Outcome transaction_delete_where(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, OrNone<string_view>, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, filter_json, returning_json] = *given;
    auto filter = optional_object_filter(filter_json);
    if (!filter) return fail(std::move(filter.error()));
    auto names = json_argument(kit::parse_string_list(returning_json));
    if (!names) return fail(std::move(names.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto deleted = kit_answer((*txn)->delete_where(table, *filter, *names));
    if (!deleted) return fail(std::move(deleted.error()));
    return projections(*deleted);
}

}  // namespace rerazuder::kitpy
