#pragma once

// The small answers of the administration statements: one record batch of
// non-null Utf8 and Boolean columns, no schema metadata.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"

namespace rerazuder::query::commands {

struct AnswerColumn {
    std::string name;
    std::variant<std::vector<std::string>, std::vector<bool>> values;
};

// One batch; the columns must be of one length.
QueryResult<RecordBatches> answer_batch(std::vector<AnswerColumn> columns);

// One Utf8 column, one row per text, in the order given.
QueryResult<RecordBatches> text_result_batch(std::string_view column, std::vector<std::string> values);

}  // namespace rerazuder::query::commands
