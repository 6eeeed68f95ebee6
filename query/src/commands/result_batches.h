#pragma once

// The small answers of the administration statements: one record batch of
// Utf8, Boolean and Int64 columns, no schema metadata. Only an
// optional-text column is nullable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"

namespace rerazuder::query::commands {

struct AnswerColumn {
    std::string name;
    std::variant<std::vector<std::string>, std::vector<bool>, std::vector<std::int64_t>,
                 std::vector<std::optional<std::string>>>
        values;
};

// One batch; the columns must be of one length. No columns give a batch
// without fields and without rows.
QueryResult<RecordBatches> answer_batch(std::vector<AnswerColumn> columns);

// One Utf8 column, one row per text, in the order given.
QueryResult<RecordBatches> text_result_batch(std::string_view column, std::vector<std::string> values);

// One Int64 column holding one row.
QueryResult<RecordBatches> integer_result_batch(std::string_view column, std::int64_t value);

}  // namespace rerazuder::query::commands
