#include "query/src/records/external_row_state.h"

#include "core/include/values.h"
#include "platform/include/json.h"

namespace rerazuder::query {
namespace {

namespace json = platform::json;

constexpr std::string_view kCellExpected = "a tuple of size 2";

// A cell is never an object: [column id, value].
json::ReadResult<ExternalRowCell> json_read_cell(json::JsonTextReader& in) {
    if (in.peek() != '[') return json::refuse_value(in, kCellExpected);
    if (auto opened = in.begin_array(); !opened) return json::Failure(std::move(opened.error()));
    ExternalRowCell cell;
    auto more = in.next_element();
    if (!more) return json::Failure(std::move(more.error()));
    if (!*more) return in.fail(json::invalid_length(0, kCellExpected).value());
    auto column = json::json_read_u16(in);
    if (!column) return json::Failure(std::move(column.error()));
    cell.first = *column;
    more = in.next_element();
    if (!more) return json::Failure(std::move(more.error()));
    if (!*more) return in.fail(json::invalid_length(1, kCellExpected).value());
    const std::size_t begin = in.offset();
    auto tree = in.read_value();
    if (!tree) return json::Failure(std::move(tree.error()));
    // Read by the value's text rules (an interval also as an array, a
    // decimal over the whole 128-bit range, repeated fields refused).
    const std::string_view span = in.text().substr(begin, in.read_end() - begin);
    core::schema_json::TextReading reading(span, *tree);
    auto value = core::Value::deserialize(json::Node(*tree));
    if (!value) return in.fail(value.error());
    cell.second = std::move(*value);
    if (auto closed = in.end_fixed_array(); !closed) return json::Failure(std::move(closed.error()));
    return cell;
}

struct CellWrite {
    void operator()(json::JsonWriter& out, const std::vector<ExternalRowCell>& cells) const {
        out.begin_array();
        for (const auto& [column, value] : cells) {
            out.begin_array();
            out.number(column);
            value.write_json(out);
            out.end_array();
        }
        out.end_array();
    }
};

// Read from text only, so no tree manner.
constexpr auto kRowForm = json::record_form<ExternalRowState>(
    {"struct ExternalRowState"}, nullptr,
    json::field("cells", &ExternalRowState::cells, json::text_list_of(&json_read_cell), CellWrite{}));

}  // namespace

json::ReadResult<ExternalRowState> json_read_external_row_state(json::JsonTextReader& in) {
    return kRowForm.read_text(in);
}

tl::expected<ExternalRowState, std::string> read_external_row_state(std::string_view text) {
    auto read = json::read_json_text_directly(text, &json_read_external_row_state);
    if (!read) return tl::unexpected(std::move(read.error().message));
    return std::move(*read);
}

tl::expected<std::vector<ExternalRowState>, std::string> parse_json_external_rows_bytes(
    std::span<const std::uint8_t> bytes) {
    // The text reader checks every string it reads for valid UTF-8.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto read = json::read_json_text_directly(text, json::text_list_of(&json_read_external_row_state));
    if (!read) return tl::unexpected(std::move(read.error().message));
    return std::move(*read);
}

tl::expected<void, platform::IoError> write_external_row_states_json(std::span<const ExternalRowState> rows,
                                                                      json::StateByteBuffer& sink) {
    json::JsonWriter out(sink);
    out.begin_array();
    for (const ExternalRowState& row : rows) {
        kRowForm.write(out, row);
        // The writer offers nothing after a refusal; stop walking the rows too.
        if (auto status = out.sink_status(); !status) return status;
    }
    out.end_array();
    return out.sink_status();
}

QueryResult<std::string> encode_external_row_states(std::span<const ExternalRowState> rows) {
    // What the reader refuses is refused before the first byte, so a table's
    // state never holds a row that would make it unreadable.
    for (const ExternalRowState& row : rows) {
        for (const auto& cell : row.cells) {
            if (auto persistable = cell.second.check_persistable_in_json(); !persistable) {
                return tl::unexpected(QueryError::core(std::move(persistable.error())));
            }
        }
    }
    json::StateByteBuffer buffer;
    if (auto written = write_external_row_states_json(rows, buffer); !written) {
        // The buffer's total counts the refused piece: past the cap it was
        // the cap that refused, and the caller hears of the limit, not of
        // the buffer's own text.
        if (buffer.offered_total() > json::StateByteBuffer::kCapBytes) {
            return tl::unexpected(QueryError::core(core::Error::resource_limit_exceeded(
                "external table encoded state bytes", buffer.offered_total(), json::StateByteBuffer::kCapBytes)));
        }
        return tl::unexpected(QueryError::schema("encode external state: " + written.error().text()));
    }
    return std::move(buffer).take_bytes();
}

}  // namespace rerazuder::query
