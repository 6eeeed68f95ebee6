#pragma once

// The error of record readers and the builders of its messages.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/src/expected.h"
#include "platform/src/json/read_node.h"

namespace rerazuder::platform::json {

// One message text, without a position.
struct ReadError {
    std::string message;

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = tl::expected<T, ReadError>;
using ReadStatus = tl::expected<void, ReadError>;
using Failure = tl::unexpected<ReadError>;

// Variant or field names in declaration order.
using NameList = std::span<const std::string_view>;

// What an absent variant content is called in messages.
inline constexpr std::string_view unit_variant_found = "unit variant";

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(NameList names);
// "1 element in sequence", "N elements in sequence".
std::string elements_in_sequence(std::size_t count);

// "invalid type: {found}, expected {expected}"
Failure invalid_type(const Node& found, std::string_view expected);
Failure invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
Failure invalid_value(const Node& found, std::string_view expected);
Failure invalid_value(std::string_view found, std::string_view expected);
// "invalid length {count}, expected {expected}"
Failure invalid_length(std::size_t count, std::string_view expected);
// "unknown variant `{name}`, expected {name list}", or
// "unknown variant `{name}`, there are no variants"
Failure unknown_variant(std::string_view name, NameList names);
// "unknown field `{name}`, expected {name list}", or
// "unknown field `{name}`, there are no fields"
Failure unknown_field(std::string_view name, NameList names);
// "missing field `{name}`"
Failure missing_field(std::string_view name);
// "duplicate field `{name}`"
Failure duplicate_field(std::string_view name);

// An array holding more elements than `expected_count`: the invalid length of
// the whole array, expecting "fewer elements in array" from the tree and
// elements_in_sequence(expected_count) from buffered content.
Failure surplus_elements(const Node& array, std::size_t expected_count);

}  // namespace rerazuder::platform::json
