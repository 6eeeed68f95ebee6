#include "kit-python/src/classes.h"

#include "kit-python/src/method_tables.h"

namespace rerazuder::kitpy {
namespace {

// A class object, kept once built. Cells are read and filled with the
// interpreter lock held.
template <class Payload>
tl::expected<PyObject*, PyErr> class_in_cell(PyObject*& cell, const char* qualified_name, PyMethodDef* methods,
                                             PyGetSetDef* attributes = nullptr) {
    if (cell != nullptr) {
        return cell;
    }
    PyObject* built = build_class<Payload>(qualified_name, methods, attributes);
    if (built == nullptr) {
        return tl::unexpected(PyErr::fetch());
    }
    // Building may run Python code; keep whichever class was stored first.
    if (cell == nullptr) {
        cell = built;
    } else {
        Py_DECREF(built);
    }
    return cell;
}

PyObject* database_cell = nullptr;
PyObject* transaction_cell = nullptr;
PyObject* sql_query_handle_cell = nullptr;

template <class Payload>
Outcome instance_of(tl::expected<PyObject*, PyErr> type, Payload payload) {
    if (!type) {
        payload.release();
        return tl::unexpected(std::move(type.error()));
    }
    return new_instance(*type, std::move(payload));
}

}  // namespace

tl::expected<PyObject*, PyErr> database_type() {
    return class_in_cell<DatabasePayload>(database_cell, "builtins.Database", database_methods());
}

tl::expected<PyObject*, PyErr> transaction_type() {
    return class_in_cell<TransactionPayload>(transaction_cell, "builtins.Transaction", transaction_methods());
}

tl::expected<PyObject*, PyErr> sql_query_handle_type() {
    return class_in_cell<SqlQueryHandlePayload>(sql_query_handle_cell, "builtins.SqlQueryHandle",
                                                sql_query_handle_methods(), sql_query_handle_attributes());
}

Outcome new_database_object(SharedKitDatabase kit) {
    return instance_of(database_type(), DatabasePayload{.kit = std::move(kit), .query_states = {}, .result_keys = {}});
}

Outcome new_transaction_object(TransactionPayload payload) {
    return instance_of(transaction_type(), std::move(payload));
}

Outcome new_sql_query_handle_object(SqlQueryHandlePayload payload) {
    return instance_of(sql_query_handle_type(), std::move(payload));
}

tl::expected<DatabaseObject*, PyErr> downcast_database(PyObject* object) {
    auto type = database_type();
    if (!type) {
        return tl::unexpected(std::move(type.error()));
    }
    if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(*type))) {
        return tl::unexpected(type_mismatch(object, "Database"));
    }
    return &DatabaseObject::from(object);
}

}  // namespace rerazuder::kitpy
