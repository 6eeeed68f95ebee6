#include "kit-python/src/transaction_writes.h"

#include <string>
#include <string_view>
#include <vector>

#include "kit-core/src/json/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/json_values.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using std::string_view;

tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }

// The stored rows as dicts. Rows of one table name the same columns in the
// same order: each key object is made once and reused while the names
// repeat, so a dict takes the cached hash of its keys.
Outcome py_row_dicts(const std::vector<json::JsonObject>& rows) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return fail(PyErr::fetch());
    std::vector<std::pair<std::string_view, PyRef>> keys;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return fail(PyErr::fetch());
        std::size_t at = 0;
        for (const json::JsonMember& member : rows[i]) {
            Outcome value = json_to_py(member.value);
            if (!value) return value;
            if (at == keys.size() || keys[at].first != member.key) {
                Outcome key = py_str(member.key);
                if (!key) return key;
                if (at == keys.size()) {
                    keys.emplace_back(member.key, std::move(*key));
                } else {
                    keys[at] = {member.key, std::move(*key)};
                }
            }
            if (PyDict_SetItem(dict.get(), keys[at].second.get(), value->get()) < 0) return fail(PyErr::fetch());
            ++at;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict.release());
    }
    return list;
}

}  // namespace

Outcome py_row_texts(const std::vector<json::JsonObject>& rows) {
    // Each text goes into the list as it is written, not kept for a second pass.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return fail(PyErr::fetch());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Outcome text = py_str(row_to_json_string(rows[i]));
        if (!text) return text;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text->release());
    }
    return list;
}

Outcome transaction_insert(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, row_json] = *given;
    auto row = json_argument(kit::parse_json_object(row_json));
    if (!row) return fail(std::move(row.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto stored = kit_answer((*txn)->insert(table, std::move(*row)));
    if (!stored) return fail(std::move(stored.error()));
    return py_str(row_to_json_string(*stored));
}

Outcome transaction_insert_returning(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, row_json, returning_json] = *given;
    auto row = json_argument(kit::parse_json_object(row_json));
    if (!row) return fail(std::move(row.error()));
    auto names = json_argument(kit::parse_string_list(returning_json));
    if (!names) return fail(std::move(names.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto projected = kit_answer((*txn)->insert_returning(table, std::move(*row), *names));
    if (!projected) return fail(std::move(projected.error()));
    return py_str(row_to_json_string(*projected));
}

Outcome transaction_insert_many(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, rows_json] = *given;
    auto rows = json_argument(kit::parse_json_object_list(rows_json));
    if (!rows) return fail(std::move(rows.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto stored = kit_answer((*txn)->insert_many(table, std::move(*rows)));
    if (!stored) return fail(std::move(stored.error()));
    return py_row_texts(*stored);
}

Outcome transaction_insert_many_py(TransactionObject& self, const Arguments& args) {
    // Every dict is read before the kit sees any: a faulty element stages
    // nothing.
    auto given = convert_all<string_view, RowDicts>(args);
    if (!given) return fail(std::move(given.error()));
    auto& [table, rows] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto stored = kit_answer((*txn)->insert_many(table, std::move(rows.rows)));
    if (!stored) return fail(std::move(stored.error()));
    return py_row_dicts(*stored);
}

Outcome transaction_update(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, pk_json, patch_json] = *given;
    auto key = json_argument(kit::parse_json_doc(pk_json));
    if (!key) return fail(std::move(key.error()));
    auto patch = json_argument(kit::parse_json_object(patch_json));
    if (!patch) return fail(std::move(patch.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto updated = kit_answer((*txn)->update(table, *key, *patch));
    if (!updated) return fail(std::move(updated.error()));
    return py_str(row_to_json_string(*updated));
}

Outcome transaction_delete(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, pk_json] = *given;
    auto key = json_argument(kit::parse_json_doc(pk_json));
    if (!key) return fail(std::move(key.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    if (auto deleted = kit_answer((*txn)->delete_row(table, *key)); !deleted) return fail(std::move(deleted.error()));
    return py_none();
}

Outcome transaction_truncate(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    if (auto emptied = kit_answer((*txn)->truncate(table)); !emptied) return fail(std::move(emptied.error()));
    return py_none();
}

}  // namespace rerazuder::kitpy
