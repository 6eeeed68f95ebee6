#include "query/src/commands/result_batches.h"

#include <memory>

#include "query/src/arrow/builders.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/arrow/schema.h"

namespace rerazuder::query::commands {

QueryResult<RecordBatches> answer_batch(std::vector<AnswerColumn> columns) {
    std::vector<arrow::Field> fields;
    std::vector<arrow::ArrayRef> arrays;
    for (AnswerColumn& column : columns) {
        if (const auto* texts = std::get_if<std::vector<std::string>>(&column.values)) {
            arrow::StringBuilder builder;
            for (const std::string& text : *texts) {
                if (!builder.append(text)) return fail(arrow::var_binary_overflow_error());
            }
            fields.push_back({column.name, arrow::ArrowType::utf8(), false});
            arrays.push_back(builder.finish());
        } else if (const auto* numbers = std::get_if<std::vector<std::int64_t>>(&column.values)) {
            arrow::Int64Builder builder;
            for (std::int64_t number : *numbers) builder.append(number);
            fields.push_back({column.name, arrow::ArrowType::int64(), false});
            arrays.push_back(builder.finish());
        } else if (const auto* optional = std::get_if<std::vector<std::optional<std::string>>>(&column.values)) {
            arrow::StringBuilder builder;
            for (const std::optional<std::string>& text : *optional) {
                if (!text) {
                    builder.append_null();
                } else if (!builder.append(*text)) {
                    return fail(arrow::var_binary_overflow_error());
                }
            }
            fields.push_back({column.name, arrow::ArrowType::utf8(), true});
            arrays.push_back(builder.finish());
        } else {
            arrow::BooleanBuilder builder;
            for (bool flag : std::get<std::vector<bool>>(column.values)) builder.append(flag);
            fields.push_back({column.name, arrow::ArrowType::boolean(), false});
            arrays.push_back(builder.finish());
        }
    }
    // No columns: no rows either (a schema without fields gives no count).
    auto batch = fields.empty() ? arrow::RecordBatch::make(arrow::make_schema(std::move(fields)), {}, 0)
                                : arrow::RecordBatch::make(arrow::make_schema(std::move(fields)), std::move(arrays));
    if (!batch) return fail(std::move(batch.error()));
    return RecordBatches{std::make_shared<const arrow::RecordBatch>(std::move(*batch))};
}

QueryResult<RecordBatches> text_result_batch(std::string_view column, std::vector<std::string> values) {
    std::vector<AnswerColumn> columns;
    columns.push_back({std::string(column), std::move(values)});
    return answer_batch(std::move(columns));
}

QueryResult<RecordBatches> integer_result_batch(std::string_view column, std::int64_t value) {
    std::vector<AnswerColumn> columns;
    columns.push_back({std::string(column), std::vector<std::int64_t>{value}});
    return answer_batch(std::move(columns));
}

}  // namespace rerazuder::query::commands
