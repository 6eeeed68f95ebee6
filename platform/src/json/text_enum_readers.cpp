/*
 * Reads a tagged enumeration from text in two steps: the opening step consumes the name, and in
 * the object form the brace and colon too, then one of the closing steps finishes according to
 * `in_object`. The variant passed between them is the only record of which form was met, so it
 * must reach the closing step unchanged. Data, when there is any, has to be read between the two.
 */
#include "platform/src/json/text_enum_readers.h"

#include <string>

#include "platform/src/json/text_value_readers.h"

namespace rerazuder::platform::json {

ReadResult<std::size_t> variant_index(std::string_view name, NameList names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return unknown_variant(name, names);
}

ReadResult<TextVariant> begin_text_variant(JsonTextReader& in, NameList names) {
    const auto next = in.peek();
    if (!next) return in.fail_next("EOF while parsing a value");
    if (*next == '"') {
        // The value opened with a quote, so a successful read is a string and the dereference
        // below holds.
        auto name = in.read_value();
        if (!name) return Failure(std::move(name.error()));
        auto index = variant_index(*name->as_string(), names);
        if (!index) return in.fail(index.error());
        return TextVariant{*index, false};
    }
    if (*next != '{') return in.fail_next("expected value");
    if (auto opened = in.begin_object(); !opened) return Failure(std::move(opened.error()));
    auto name = in.variant_key();
    if (!name) return Failure(std::move(name.error()));
    auto index = variant_index(*name, names);
    // Checked before the colon is read, so an unknown name is reported even when the colon after
    // it is missing.
    if (!index) return in.fail(index.error());
    if (auto colon = in.colon(); !colon) return Failure(std::move(colon.error()));
    return TextVariant{*index, true};
}

ReadStatus end_unit_variant(JsonTextReader& in, const TextVariant& variant) {
    if (!variant.in_object) return {};
    // Among JSON values only null starts with this letter; reading it whole still rejects a
    // misspelt word as a syntax error.
    if (in.peek() == 'n') {
        auto null = in.read_value();
        if (!null) return Failure(std::move(null.error()));
    } else if (!in.peek()) {
        return in.fail_next("EOF while parsing a value");
    } else {
        return refuse_value(in, "unit");
    }
    return in.end_variant();
}

ReadStatus expect_variant_data(JsonTextReader& in, const TextVariant& variant, std::string_view kind) {
    // Success consumes nothing: the reader already stands behind the colon, in front of the data.
    if (variant.in_object) return {};
    return in.fail(invalid_type(unit_variant_found, kind).value());
}

ReadStatus end_variant_data(JsonTextReader& in, const TextVariant& variant) {
    if (!variant.in_object) return {};
    return in.end_variant();
}

ReadResult<std::size_t> json_read_unit_variant(JsonTextReader& in, NameList names) {
    auto variant = begin_text_variant(in, names);
    if (!variant) return Failure(std::move(variant.error()));
    if (auto unit = end_unit_variant(in, *variant); !unit) return Failure(std::move(unit.error()));
    return variant->index;
}

}  // namespace rerazuder::platform::json
