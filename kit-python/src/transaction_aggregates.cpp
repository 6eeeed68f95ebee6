#include "kit-python/src/transaction_aggregates.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/friendly_filter.h"
#include "kit-python/src/transaction_methods.h"
#include "kit-python/src/transaction_writes.h"
#include "kit/include/query/aggregate_execution.h"
#include "kit/include/query/search_spec.h"
#include "kit/include/transaction/kit_transaction.h"

namespace rerazuder::kitpy {
namespace {

using std::string_view;

tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }


}  // namespace

Outcome transaction_aggregate(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, OrNone<string_view>, OrNone<std::vector<std::string>>,
                             OrNone<string_view>>(args);
    if (!given) return fail(std::move(given.error()));
    auto& [table, aggregates_json, filter_json, group_by, having_json] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto aggregates = json_argument(kit::parse_aggregates_list(aggregates_json));
    if (!aggregates) return fail(std::move(aggregates.error()));
    kit::AggregateQuery query;
    query.table = std::string(table);
    query.aggregates = std::move(*aggregates);
    auto filter = optional_object_filter(filter_json);
    if (!filter) return fail(std::move(filter.error()));
    query.filter = std::move(*filter);
    if (group_by) {
        query.group_by = std::move(*group_by);
    }
    auto having = optional_object_filter(having_json);
    if (!having) return fail(std::move(having.error()));
    query.having = std::move(*having);
    auto rows = kit_answer((*txn)->aggregate(query));
    if (!rows) return fail(std::move(rows.error()));
    return py_row_texts(*rows);
}

Outcome transaction_join(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [query_json] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto query = json_argument(kit::parse_join_query(query_json));
    if (!query) return fail(std::move(query.error()));
    auto rows = kit_answer((*txn)->join(*query));
    if (!rows) return fail(std::move(rows.error()));
    return py_row_texts(*rows);
}

}  // namespace rerazuder::kitpy
