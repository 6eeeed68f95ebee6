#include "core/src/changes/change_capture_rows.h"

#include <fmt/format.h>

namespace rerazuder::core {

namespace json = platform::json;

Result<json::JsonValue> cdc_row_json(const std::vector<Row>& rows) {
    auto array = Row::serialize_list(rows);
    if (!array) return fail(Error::other(fmt::format("CDC JSON: {}", array.error().message())));
    return std::move(*array);
}

json::JsonValue cdc_row_ids_json(std::span<const std::uint64_t> row_ids) {
    json::JsonArray array;
    array.reserve(row_ids.size());
    for (std::uint64_t id : row_ids) array.emplace_back(id);
    return array;
}

json::JsonValue cdc_run_id_json(RunId run_id) { return json::JsonValue(u128_decimal(run_id)); }

std::vector<Row> collect_before_images(std::span<const std::uint64_t> row_ids, std::uint64_t txn_id,
                                       std::uint64_t table_id, const BeforeImageStore& store) {
    std::vector<Row> rows;
    for (std::uint64_t row_id : row_ids) {
        auto it = store.find(BeforeImageKey{txn_id, table_id, row_id});
        if (it != store.end()) rows.push_back(it->second);
    }
    return rows;
}

}  // namespace rerazuder::core
