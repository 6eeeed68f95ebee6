#include "kit-core/src/json/column_form.h"

#include "kit-core/src/json/embedding_source_form.h"
#include "kit-core/src/json/field_writers.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::ReadResult;

ReadResult<StorageType> read_storage_type(JsonTextReader& in) {
    auto index = json::json_read_unit_variant(in, kStorageTypeJsonNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<StorageType>(*index);
}

ReadResult<ColumnDefault> read_column_default(JsonTextReader& in) {
    auto variant = json::begin_text_variant(in, kColumnDefaultNames);
    if (!variant) return Failure(std::move(variant.error()));
    ColumnDefault out;
    out.kind = static_cast<ColumnDefaultKind>(variant->index);
    if (out.kind == ColumnDefaultKind::Now || out.kind == ColumnDefaultKind::Uuid) {
        if (auto unit = json::end_unit_variant(in, *variant); !unit) return Failure(std::move(unit.error()));
        return out;
    }
    // The other kinds carry a value.
    if (auto data = json::expect_variant_data(in, *variant, "newtype variant"); !data) {
        return Failure(std::move(data.error()));
    }
    switch (out.kind) {
        case ColumnDefaultKind::Static: {
            auto value = json::json_read_value(in);
            if (!value) return Failure(std::move(value.error()));
            out.value = std::move(*value);
            break;
        }
        case ColumnDefaultKind::Now:
        case ColumnDefaultKind::Uuid:
            break;
        case ColumnDefaultKind::Sequence:
        case ColumnDefaultKind::CustomName: {
            auto name = json::json_read_string(in);
            if (!name) return Failure(std::move(name.error()));
            out.name = std::move(*name);
            break;
        }
    }
    if (auto closed = json::end_variant_data(in, *variant); !closed) return Failure(std::move(closed.error()));
    return out;
}

void write_column_default(const ColumnDefault& d, json::JsonWriter& out) {
    const std::string_view name = kColumnDefaultNames[static_cast<std::size_t>(d.kind)];
    switch (d.kind) {
        case ColumnDefaultKind::Now:
        case ColumnDefaultKind::Uuid:
            out.string(name);
            return;
        case ColumnDefaultKind::Static:
            out.begin_object();
            out.key(name);
            out.value(d.value);
            out.end_object();
            return;
        case ColumnDefaultKind::Sequence:
        case ColumnDefaultKind::CustomName:
            out.begin_object();
            out.key(name);
            out.string(d.name);
            out.end_object();
            return;
    }
}

namespace {

constexpr auto kDefaultReader = json::text_optional_of(&read_column_default);
constexpr auto kSourceReader = json::text_optional_of(&read_embedding_source);
constexpr auto kLengthReader = json::text_optional_of(&json::json_read_usize);

constexpr NameWriter<&storage_type_json_name> kStorageTypeWriter;

// The array form needs "default" whenever "generated" follows it; the keys
// after "generated" may be left off. The writer gives "default" always (null
// for none) and the later keys only when set.
constexpr auto kColumnForm = json::record_form<Column>(
    {"struct Column"}, nullptr,
    json::field("id", &Column::id),
    json::field("name", &Column::name),
    json::field("storage_type", &Column::storage_type, &read_storage_type, kStorageTypeWriter),
    json::field("application_type", &Column::application_type, &read_storage_type, kStorageTypeWriter),
    json::field("nullable", &Column::nullable),
    json::field("primary_key", &Column::primary_key),
    json::field("default", &Column::default_value, kDefaultReader, OptionalWriter<&write_column_default>{})
        .or_none(),
    json::field("generated", &Column::generated),
    json::field("enum_values", &Column::enum_values).or_default().omitted_when_default(),
    json::field("min", &Column::min).or_default().omitted_when_default(),
    json::field("max", &Column::max).or_default().omitted_when_default(),
    json::field("min_length", &Column::min_length, kLengthReader).or_default().omitted_when_default(),
    json::field("max_length", &Column::max_length, kLengthReader).or_default().omitted_when_default(),
    json::field("regex", &Column::regex).or_default().omitted_when_default(),
    json::field("check_expr", &Column::check_expr).or_default().omitted_when_default(),
    json::field("embedding_dim", &Column::embedding_dim).or_default().omitted_when_default(),
    json::field("embedding_source", &Column::embedding_source, kSourceReader,
                OptionalWriter<&write_embedding_source>{})
        .or_default()
        .omitted_when_default(),
    json::field("encrypted", &Column::encrypted).or_default().omitted_when_default(),
    json::field("encrypted_indexable", &Column::encrypted_indexable).or_default().omitted_when_default());

}  // namespace

ReadResult<Column> read_column(JsonTextReader& in) { return kColumnForm.read_text(in); }

void write_column(const Column& column, json::JsonWriter& out) { kColumnForm.write(out, column); }

}  // namespace rerazuder::kit
