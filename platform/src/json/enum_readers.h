#pragma once

// Readers of tagged enumerations. Each gives the variant's position in the
// name list (declaration order) and the node of its content; the caller then
// reads the content by the variant's shape.

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/src/json/read_error.h"

namespace rerazuder::platform::json {

// A variant name: a string naming a variant. From buffered content an
// unsigned integer i also selects the variant at position i
// ("variant index 0 <= i < N"). Anything else: invalid type, expected
// "variant identifier".
ReadResult<std::size_t> read_variant_identifier(Node node, NameList names);

// --- External tagging: "Name" or {"Name": content} ---

struct ExternalVariant {
    std::size_t index = 0;
    // Absent when the variant was given by its bare name.
    std::optional<Node> content;
};

// A string, or an object of exactly one entry ("map with a single key");
// anything else fails expecting "string or map".
ReadResult<ExternalVariant> read_external_variant(Node node, NameList names);

// Content of a variant without content: absent, null, or (buffered) {};
// else invalid type, expected "unit".
ReadStatus expect_unit_content(const ExternalVariant& variant);
// Content of a variant with one value; a bare name fails with "unit variant"
// found, expected "newtype variant".
ReadResult<Node> newtype_content(const ExternalVariant& variant);
// Content of a variant with fields: an object (or, buffered, an array); a bare
// name fails with "unit variant" found, expected "struct variant". Read the
// fields with read_record.
ReadResult<Node> struct_content(const ExternalVariant& variant);

// An enumeration whose variants have no content, externally tagged.
ReadResult<std::size_t> read_unit_variant(Node node, NameList names);

// --- Internal tagging: {"kind": "Name", field...} or ["Name", field...] ---

struct InternalVariant {
    std::size_t index = 0;
    // The rest of the node as buffered content: the object without its tag
    // entry, or the array without its first element.
    Node fields;
};

// `expected` names the enumeration, as "internally tagged enum TypeId".
// No tag (or an empty array) fails with the missing-field message naming the
// tag key.
ReadResult<InternalVariant> read_internal_variant(Node node, std::string_view expected,
                                                  NameList names,
                                                  std::string_view tag_key = "kind");

// The rest of a variant without fields: an object's other keys are skipped;
// an array must hold nothing more (invalid length, "0 elements in sequence").
ReadStatus expect_no_fields(const Node& fields);

// --- Adjacent tagging: {"kind": "Name", "value": content} or [tag, content] ---

struct AdjacentShape {
    // As "adjacently tagged enum ProcedureValue".
    std::string_view expected;
    std::string_view tag_key = "kind";
    std::string_view content_key = "value";
    // When false a missing content key gives no content instead of failing.
    bool content_required = true;
};

struct AdjacentVariant {
    std::size_t index = 0;
    // Buffered when the content came before the tag in an object.
    std::optional<Node> content;
};

// Object form: keys in any order, other keys skipped; the tag is named as a
// variant without content is under external tagging. Array form: [tag,
// content]; fewer elements are an invalid length expecting shape.expected,
// more are surplus.
ReadResult<AdjacentVariant> read_adjacent_variant(Node node, const AdjacentShape& shape,
                                                  NameList names);

}  // namespace rerazuder::platform::json
