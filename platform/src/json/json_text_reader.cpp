/*
 * Reads JSON text with one forward cursor, pos_, so that callers receive keys and values in text
 * order. Opening a container pushes a flag onto open_; next_key and next_element use that flag to
 * decide whether a comma is due, and consuming the closing byte pops it. Keys and whole values are
 * parsed by the tree parser from the cursor, which then jumps to the end that parser reports.
 * Failures come back as text that already holds line and column. locate_values drives the same
 * cursor beside a finished tree to record byte spans and repeated keys.
 */
#include "platform/src/json/json_text_reader.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/src/invariant.h"
#include "platform/src/json/json_reader.h"

namespace rerazuder::platform::json {

// The containers counted by `depth` use up nesting levels but have no entry in open_, so the calls
// that continue or close a container work only on ones this reader opened itself.
JsonTextReader::JsonTextReader(std::string_view text, std::size_t start, std::size_t depth)
    : text_(text), pos_(start), depth_(depth) {}

void JsonTextReader::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

std::size_t JsonTextReader::offset() {
    skip_whitespace();
    return pos_;
}

std::optional<char> JsonTextReader::peek() {
    skip_whitespace();
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
}

Failure JsonTextReader::syntax_error(std::string_view message) const {
    return Failure(ReadError{json_error_at(text_, message, pos_).text()});
}

// pos_ is one past the last byte read, so the error is placed one byte back; the test for 0 keeps
// the subtraction from wrapping. After the 12 of `[12]` pos_ is 3, which gives byte 2, column 3.
Failure JsonTextReader::fail(const ReadError& error) const {
    const std::size_t last = pos_ == 0 ? 0 : pos_ - 1;
    return Failure(ReadError{json_error_at(text_, error.message, last).text()});
}

ReadStatus JsonTextReader::open(char opening) {
    // At the end of the text peek gives nullopt, which compares unequal to the bracket, so that
    // case fails here too. A match leaves pos_ on the bracket itself, with whitespace already
    // skipped.
    if (peek() != opening) return syntax_error("expected value");
    // Tested before the push: with 126 containers open one more is accepted, with 127 it is
    // refused.
    if (depth() >= max_json_nesting) return syntax_error("recursion limit exceeded");
    ++pos_;
    open_.push_back(false);
    return {};
}

ReadStatus JsonTextReader::begin_object() { return open('{'); }
ReadStatus JsonTextReader::begin_array() { return open('['); }

ReadResult<bool> JsonTextReader::next_in_container(char close, std::string_view eof_message,
                                                   std::string_view separator_message) {
    const auto next = peek();
    if (!next) return syntax_error(eof_message);
    if (*next == close) {
        ++pos_;
        open_.pop_back();
        return false;
    }
    // The flag is false until the first item, so a comma straight after the opening byte is not
    // consumed here and is left for the key or value read to refuse. In `[1,]` the second call
    // takes the comma, meets the bracket and reports the trailing comma with pos_ on the bracket.
    if (open_.back()) {
        if (*next != ',') return syntax_error(separator_message);
        ++pos_;
        const auto after = peek();
        if (!after) return syntax_error("EOF while parsing a value");
        if (*after == close) return syntax_error("trailing comma");
    }
    open_.back() = true;
    return true;
}

ReadResult<std::optional<std::string>> JsonTextReader::next_key() {
    auto more = next_in_container('}', "EOF while parsing an object", "expected `,` or `}`");
    if (!more) return Failure(std::move(more.error()));
    if (!*more) return std::optional<std::string>();
    if (peek() != '"') return syntax_error("key must be a string");
    auto key = parse_json_value_at(text_, pos_, depth(), SurrogateWording::direct);
    if (!key) return Failure(ReadError{key.error().text()});
    pos_ = key->end;
    // Saved before the colon is consumed, because pos_ then moves on and can no longer tell where
    // the key ended.
    key_end_ = key->end;
    const auto colon = peek();
    if (!colon) return syntax_error("EOF while parsing an object");
    if (*colon != ':') return syntax_error("expected `:`");
    ++pos_;
    // The quote seen before parsing guarantees a string value, so as_string can be dereferenced.
    return std::optional<std::string>(std::move(*key->value.as_string()));
}

ReadResult<bool> JsonTextReader::next_element() {
    return next_in_container(']', "EOF while parsing a list", "expected `,` or `]`");
}

ReadResult<JsonValue> JsonTextReader::read_value() {
    // Passing depth() makes nesting inside the value count together with the containers already
    // open. On failure pos_ keeps its place.
    auto parsed = parse_json_value_at(text_, pos_, depth(), SurrogateWording::direct);
    if (!parsed) return Failure(ReadError{parsed.error().text()});
    pos_ = parsed->end;
    return std::move(parsed->value);
}

ReadStatus JsonTextReader::skip_value() {
    auto end = skip_json_value_at(text_, pos_);
    if (!end) return Failure(ReadError{end.error().text()});
    pos_ = *end;
    return {};
}

// Stops in front of the colon and leaves the flag in open_ unset, so it belongs with colon and
// end_variant, not with next_key, which would then expect no comma before another member.
ReadResult<std::string> JsonTextReader::variant_key() {
    const auto next = peek();
    if (!next) return syntax_error("EOF while parsing an object");
    if (*next == '}') return syntax_error("expected value");
    if (*next != '"') return syntax_error("key must be a string");
    auto key = parse_json_value_at(text_, pos_, depth(), SurrogateWording::direct);
    if (!key) return Failure(ReadError{key.error().text()});
    pos_ = key->end;
    key_end_ = key->end;
    return std::move(*key->value.as_string());
}

ReadStatus JsonTextReader::colon() {
    const auto next = peek();
    if (!next) return syntax_error("EOF while parsing an object");
    if (*next != ':') return syntax_error("expected `:`");
    ++pos_;
    return {};
}

ReadStatus JsonTextReader::end_variant() {
    const auto next = peek();
    if (!next) return syntax_error("EOF while parsing an object");
    if (*next != '}') return syntax_error("expected value");
    ++pos_;
    open_.pop_back();
    return {};
}

ReadStatus JsonTextReader::end_fixed_array() {
    auto next = peek();
    if (!next) return syntax_error("EOF while parsing a list");
    if (*next == ']') {
        ++pos_;
        open_.pop_back();
        return {};
    }
    // Looks past the comma to tell `[1,2,]` from `[1,2,3]` when two elements were wanted: the
    // first is a trailing comma, the second falls through and is reported at the 3.
    if (*next == ',') {
        ++pos_;
        next = peek();
        if (!next) return syntax_error("EOF while parsing a list");
        if (*next == ']') return syntax_error("trailing comma");
    }
    return syntax_error("trailing characters");
}

Failure JsonTextReader::fail_at(std::size_t point, const ReadError& error) const {
    point = std::min(point, text_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < point; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Failure(ReadError{
        JsonError{error.message, line, point - line_start}.text()});
}

Failure JsonTextReader::fail_before_next(const ReadError& error) { return fail_at(offset(), error); }

Failure JsonTextReader::fail_next(std::string_view message) {
    skip_whitespace();
    return syntax_error(message);
}

ReadStatus JsonTextReader::finish() {
    if (peek()) return syntax_error("trailing characters");
    return {};
}

namespace {

// The walk follows the very text its tree was parsed from, so no step fails.
[[noreturn]] void not_the_parsed_text(const ReadError& error) {
    invariant_failed(
        fmt::format("values located in a text they were not parsed from: {}", error.message));
}

void walked(const ReadStatus& status) {
    if (!status) not_the_parsed_text(status.error());
}

template <class T>
T walked(ReadResult<T> result) {
    if (!result) not_the_parsed_text(result.error());
    return std::move(*result);
}

// Walks the value at the reader's position beside `node`, its tree node. An
// earlier occurrence of a repeated key is walked beside the value that
// replaced it (whose own walk comes later and sets its spans); values with no
// node at all are walked and recorded nowhere.
void locate(JsonTextReader& in, const JsonValue* node, TextPositions& out) {
    // offset skips leading whitespace, so begin is the first byte of the value and not the byte
    // after the previous token.
    const std::size_t begin = in.offset();
    const auto first = in.peek();
    if (first == '{') {
        walked(in.begin_object());
        const JsonObject* members = node != nullptr ? node->as_object() : nullptr;
        // A hashed set keeps objects with very many keys linear to walk.
        std::unordered_set<std::string> seen;
        while (auto key = walked(in.next_key())) {
            // For `{"a":1,"a":2}` the second key fails to insert, key_end is 10 and the repeat is
            // recorded at byte 9, its closing quote.
            if (!seen.insert(*key).second && node != nullptr) {
                out.repeated[node].push_back({*key, in.key_end() - 1});
            }
            // Recursion stays bounded because begin_object and begin_array fail at
            // max_json_nesting.
            locate(in, members != nullptr ? members->find(*key) : nullptr, out);
        }
    } else if (first == '[') {
        walked(in.begin_array());
        const JsonArray* items = node != nullptr ? node->as_array() : nullptr;
        // The index check matters when an earlier, longer array is walked beside the shorter one
        // that replaced it: the surplus elements get no node, yet must still be read to move the
        // cursor on.
        for (std::size_t i = 0; walked(in.next_element()); ++i) {
            locate(in, items != nullptr && i < items->size() ? &(*items)[i] : nullptr, out);
        }
    } else {
        walked(in.read_value());
    }
    // Assignment lets a later occurrence overwrite the span of an earlier one: in `{"a":1,"a":2}`
    // the span 5 to 6 becomes 11 to 12.
    if (node != nullptr) out.spans[node] = TextSpan{begin, in.read_end()};
}

}  // namespace

// The result is keyed by node addresses inside `root`, so it can be used only while that tree
// stays in place and unchanged.
TextPositions locate_values(std::string_view text, const JsonValue& root) {
    TextPositions out;
    JsonTextReader in(text);
    locate(in, &root, out);
    return out;
}

}  // namespace rerazuder::platform::json
