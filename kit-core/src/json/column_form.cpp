#include "kit-core/src/json/column_form.h"

#include "kit-core/src/json/embedding_source_form.h"
#include "kit-core/src/json/text_manner.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::ReadResult;

ReadResult<StorageType> read_storage_type(JsonTextReader& in) {
    auto index = text::read_unit_enum(in, kStorageTypeJsonNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<StorageType>(*index);
}

ReadResult<ColumnDefault> read_column_default(JsonTextReader& in) {
    auto head = text::read_variant_head(in, kColumnDefaultNames);
    if (!head) return Failure(std::move(head.error()));
    ColumnDefault out;
    out.kind = static_cast<ColumnDefaultKind>(head->index);
    const bool carries_value = out.kind == ColumnDefaultKind::Static ||
                               out.kind == ColumnDefaultKind::Sequence ||
                               out.kind == ColumnDefaultKind::CustomName;
    if (!head->in_object) {
        if (carries_value) return text::bare_name(in, "newtype variant");
        return out;
    }
    json::ReadStatus content;
    switch (out.kind) {
        case ColumnDefaultKind::Static: {
            auto value = text::read_any(in);
            if (!value) return Failure(std::move(value.error()));
            out.value = std::move(*value);
            break;
        }
        case ColumnDefaultKind::Now:
        case ColumnDefaultKind::Uuid:
            content = text::unit_content(in);
            break;
        case ColumnDefaultKind::Sequence:
        case ColumnDefaultKind::CustomName: {
            auto name = text::read_string(in);
            if (!name) return Failure(std::move(name.error()));
            out.name = std::move(*name);
            break;
        }
    }
    if (!content) return Failure(std::move(content.error()));
    if (auto closed = text::close_variant(in); !closed) return Failure(std::move(closed.error()));
    return out;
}

namespace {

using StorageTypeReader = text::Fn<&read_storage_type>;
constexpr auto kDefaultReader = text::optional_of(text::Fn<&read_column_default>{});
constexpr auto kSourceReader = text::optional_of(text::Fn<&read_embedding_source>{});
constexpr auto kLengthReader = text::optional_of(text::size);

// The array form needs "default" whenever "generated" follows it; the keys
// after "generated" may be left off.
constexpr auto kColumnForm = json::record_form<Column>(
    {"struct Column"}, nullptr,
    json::field("id", &Column::id),
    json::field("name", &Column::name),
    json::field("storage_type", &Column::storage_type, StorageTypeReader{}),
    json::field("application_type", &Column::application_type, StorageTypeReader{}),
    json::field("nullable", &Column::nullable),
    json::field("primary_key", &Column::primary_key),
    json::field("default", &Column::default_value, kDefaultReader).or_none(),
    json::field("generated", &Column::generated),
    json::field("enum_values", &Column::enum_values).or_default(),
    json::field("min", &Column::min).or_default(),
    json::field("max", &Column::max).or_default(),
    json::field("min_length", &Column::min_length, kLengthReader).or_default(),
    json::field("max_length", &Column::max_length, kLengthReader).or_default(),
    json::field("regex", &Column::regex).or_default(),
    json::field("check_expr", &Column::check_expr).or_default(),
    json::field("embedding_dim", &Column::embedding_dim).or_default(),
    json::field("embedding_source", &Column::embedding_source, kSourceReader).or_default(),
    json::field("encrypted", &Column::encrypted).or_default(),
    json::field("encrypted_indexable", &Column::encrypted_indexable).or_default());

}  // namespace

ReadResult<Column> read_column(JsonTextReader& in) { return text::read_described(in, kColumnForm); }

}  // namespace rerazuder::kit
