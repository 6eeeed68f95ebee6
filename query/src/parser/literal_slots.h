#pragma once

// A statement text split into its shape and its literals: every number and
// single-quoted string written in the text becomes a slot of the shape
// (marked with its kind), so texts that differ only in such literals share
// one shape. Other literals (NULL, TRUE, typed, hex, escaped strings, numbers
// too long for a 64-bit integer written without a point) stay in the shape.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rerazuder::query::sql {

struct TextLiteral {
    enum class Kind : char { Integer = 'i', Real = 'r', String = 's' };
    Kind kind = Kind::Integer;
    // The token's bytes in the text.
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    // A number as written; a string's value with doubled quotes undone.
    std::string value;
};

struct LiteralShape {
    std::string shape;
    std::vector<TextLiteral> literals;
};

// Nothing when the text does not tokenise.
std::optional<LiteralShape> literal_shape(std::string_view text);
// The same written over `into`, whose storage is taken again (a run of
// texts splits each into the one before's); false when the text does not
// tokenise.
bool literal_shape(std::string_view text, LiteralShape& into);

// literal_shape through the tokenizer, for every text: what literal_shape
// gives, which splits a plain text itself, without tokens.
std::optional<LiteralShape> tokenized_literal_shape(std::string_view text);

// `text` with each literal whose spelling is not empty written as that
// spelling instead (a number's digits, a string's value, quoted here).
std::string respell_literals(std::string_view text, const std::vector<TextLiteral>& literals,
                             const std::vector<std::string>& spellings);

}  // namespace rerazuder::query::sql
