/*
 * Builds the message texts of failed record reads, each wrapped as a Failure that a reader can
 * return directly. The overloads that take a node put it into words with describe() and pass on to
 * the text overload, so both forms share one wording. Nothing is kept between calls.
 */
#include "platform/src/json/read_error.h"

#include <fmt/format.h>

namespace rerazuder::platform::json {

// An empty list would give a bare "one of ", so unknown_variant and unknown_field deal with that
// case before calling.
std::string name_list(NameList names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(fmt::format("`{}`", names[i]));
    }
    return out;
}

// Zero takes the plural: "0 elements in sequence".
std::string elements_in_sequence(std::size_t count) {
    return count == 1 ? "1 element in sequence" : fmt::format("{} elements in sequence", count);
}

Failure invalid_type(const Node& found, std::string_view expected) {
    return invalid_type(found.describe(), expected);
}

// The found text is a format argument, not part of the format string, so braces inside a quoted
// string value are printed as they stand.
Failure invalid_type(std::string_view found, std::string_view expected) {
    return Failure(ReadError{fmt::format("invalid type: {}, expected {}", found, expected)});
}

Failure invalid_value(const Node& found, std::string_view expected) {
    return invalid_value(found.describe(), expected);
}

Failure invalid_value(std::string_view found, std::string_view expected) {
    return Failure(ReadError{fmt::format("invalid value: {}, expected {}", found, expected)});
}

Failure invalid_length(std::size_t count, std::string_view expected) {
    return Failure(ReadError{fmt::format("invalid length {}, expected {}", count, expected)});
}

Failure unknown_variant(std::string_view name, NameList names) {
    if (names.empty()) {
        return Failure(ReadError{fmt::format("unknown variant `{}`, there are no variants", name)});
    }
    return Failure(ReadError{fmt::format("unknown variant `{}`, expected {}", name, name_list(names))});
}

Failure unknown_field(std::string_view name, NameList names) {
    if (names.empty()) {
        return Failure(ReadError{fmt::format("unknown field `{}`, there are no fields", name)});
    }
    return Failure(ReadError{fmt::format("unknown field `{}`, expected {}", name, name_list(names))});
}

Failure missing_field(std::string_view name) {
    return Failure(ReadError{fmt::format("missing field `{}`", name)});
}

Failure duplicate_field(std::string_view name) {
    return Failure(ReadError{fmt::format("duplicate field `{}`", name)});
}

// Doesn't compare the length with expected_count, so the caller must already know there is a
// surplus.
Failure surplus_elements(const Node& array, std::size_t expected_count) {
    // Dropped elements don't count: four elements less a dropped tag give 3, and with
    // expected_count 2 a buffered node reads "invalid length 3, expected 2 elements in sequence".
    const std::size_t length = array.elements().size();
    if (array.buffered()) return invalid_length(length, elements_in_sequence(expected_count));
    return invalid_length(length, "fewer elements in array");
}

}  // namespace rerazuder::platform::json
