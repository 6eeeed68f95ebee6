#include "kit-python/src/method_tables.h"

#include <array>

namespace rerazuder::kitpy {
namespace {

PyMethodDef database_table[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef transaction_table[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef sql_query_handle_table[] = {
    {nullptr, nullptr, 0, nullptr},
};

std::array<PyMethodDef, 0> module_function_table{};

}  // namespace

PyMethodDef* database_methods() { return database_table; }
PyMethodDef* transaction_methods() { return transaction_table; }
PyMethodDef* sql_query_handle_methods() { return sql_query_handle_table; }
std::span<PyMethodDef> module_functions() { return module_function_table; }

}  // namespace rerazuder::kitpy
