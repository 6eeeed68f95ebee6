#pragma once

// What the kit's query evaluator may read beyond the row in hand: a source
// of table rows, the named row sets of common table expressions and the
// kit schema. Every select, filter and subquery of one statement shares one
// context, unchanged, so a filter means the same thing wherever it runs.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/sorted_run/search/query_condition.h"
#include "kit-core/src/kit_error.h"
#include "kit-core/src/schema/kit_schema.h"
#include "kit/src/txn/staged_write.h"

namespace rerazuder::kit {

class RowSource {
public:
    virtual ~RowSource() = default;
    // All rows of the table as the reader sees them for no conditions,
    // otherwise the rows that satisfy every condition.
    [[nodiscard]] virtual KitResult<std::vector<KitRow>> rows(
        std::string_view table, const std::vector<core::QueryCondition>& conditions) const = 0;
};

struct QueryContext {
    const RowSource* source = nullptr;
    // A named row set shadows a stored table of the same name.
    std::map<std::string, std::vector<KitRow>, std::less<>> named_rows;
    const Schema* schema = nullptr;

    const std::vector<KitRow>* named(std::string_view name) const {
        const auto found = named_rows.find(name);
        return found == named_rows.end() ? nullptr : &found->second;
    }
    // The schema's table of that name, or nullptr (also without a schema).
    const Table* table(std::string_view name) const { return schema ? schema->table(name) : nullptr; }
};

}  // namespace rerazuder::kit
