#include "kit-core/src/json/text_manner.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/src/json/field_readers.h"
#include "platform/src/json/read_node.h"

namespace rerazuder::kit::text {

Failure at(const JsonTextReader& in, std::size_t point, std::string_view message) {
    const std::string_view text = in.text();
    point = std::min(point, text.size());
    const std::string_view before = text.substr(0, point);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t newline = before.rfind('\n');
    const std::size_t column = newline == std::string_view::npos ? point : point - newline - 1;
    return Failure(ReadError{fmt::format("{} at line {} column {}", message, line, column)});
}

Failure here(const JsonTextReader& in, const Failure& error) { return at(in, in.read_end(), error.value().message); }

Failure refuse_byte(const JsonTextReader& in, std::size_t offset, std::string_view message) {
    return at(in, offset + 1, message);
}

Failure refuse_value(JsonTextReader& in, std::string_view expected, bool as_value_error) {
    const auto next = in.peek();
    if (next == '[' || next == '{') {
        const std::string_view found = next == '[' ? "sequence" : "map";
        return at(in, in.offset(),
                  as_value_error ? json::invalid_value(found, expected).value().message
                                 : json::invalid_type(found, expected).value().message);
    }
    auto value = in.read_value();
    if (!value) return Failure(std::move(value.error()));
    const json::Node node(*value);
    return here(in, as_value_error ? json::invalid_value(node, expected) : json::invalid_type(node, expected));
}

namespace {

// A scalar read whole and then judged by `judge` (a tree reader of one
// node); containers are refused in front of them with `expected`.
template <class Judge>
auto scalar(JsonTextReader& in, std::string_view expected, Judge judge)
    -> decltype(judge(std::declval<json::Node>())) {
    const auto next = in.peek();
    if (next == '[' || next == '{') return refuse_value(in, expected);
    auto value = in.read_value();
    if (!value) return Failure(std::move(value.error()));
    auto judged = judge(json::Node(*value));
    if (!judged) return here(in, Failure(std::move(judged.error())));
    return judged;
}

}  // namespace

ReadResult<std::uint8_t> read_u8(JsonTextReader& in) { return scalar(in, u8_word, &json::read_u8); }
ReadResult<std::uint16_t> read_u16(JsonTextReader& in) { return scalar(in, u16_word, &json::read_u16); }
ReadResult<std::uint32_t> read_u32(JsonTextReader& in) { return scalar(in, u32_word, &json::read_u32); }
ReadResult<std::uint64_t> read_u64(JsonTextReader& in) { return scalar(in, u64_word, &json::read_u64); }
ReadResult<std::int64_t> read_i64(JsonTextReader& in) { return scalar(in, i64_word, &json::read_i64); }
ReadResult<double> read_f64(JsonTextReader& in) { return scalar(in, f64_word, &json::read_f64); }
ReadResult<bool> read_bool(JsonTextReader& in) { return scalar(in, "a boolean", &json::read_bool); }
ReadResult<std::string> read_string(JsonTextReader& in) { return scalar(in, "a string", &json::read_string); }

ReadResult<std::uint64_t> read_size(JsonTextReader& in) {
    return scalar(in, size_word, [](json::Node node) -> ReadResult<std::uint64_t> {
        const json::JsonNumber* number = node.value().as_number();
        if (number == nullptr || !number->is_integer()) return json::invalid_type(node, size_word);
        if (const auto value = number->as_u64()) return *value;
        return json::invalid_value(node, size_word);
    });
}

ReadResult<JsonValue> read_any(JsonTextReader& in) { return in.read_value(); }

ReadStatus skip_value(JsonTextReader& in) {
    auto value = in.read_value();
    if (!value) return Failure(std::move(value.error()));
    return {};
}

ReadResult<json::JsonObject> read_object(JsonTextReader& in) {
    if (in.peek() != '{') return refuse_value(in, "a map");
    auto value = in.read_value();
    if (!value) return Failure(std::move(value.error()));
    return std::move(*value->as_object());
}

// --- Records ---

namespace {

std::string with_elements(std::string_view expected, std::size_t count) {
    return count == 1 ? fmt::format("{} with 1 element", expected)
                      : fmt::format("{} with {} elements", expected, count);
}

ReadStatus read_object_form(JsonTextReader& in, TextSlot* slots, std::size_t count) {
    if (auto opened = in.begin_object(); !opened) return opened;
    std::vector<bool> seen(count, false);
    for (;;) {
        auto key = in.next_key();
        if (!key) return Failure(std::move(key.error()));
        if (!*key) break;
        std::size_t i = 0;
        while (i < count && slots[i].key != **key) ++i;
        if (i == count) {
            if (auto skipped = skip_value(in); !skipped) return skipped;
            continue;
        }
        if (seen[i]) return at(in, in.key_end(), json::duplicate_field(slots[i].key).value().message);
        seen[i] = true;
        if (auto read = slots[i].read(slots[i].reader, slots[i].target, in); !read) return read;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (seen[i]) continue;
        switch (slots[i].absent) {
            case json::Absent::fails:
                return here(in, json::missing_field(slots[i].key));
            case json::Absent::keeps_value:
                break;
            case json::Absent::none_in_object:
                if (slots[i].make_none) slots[i].make_none(slots[i].target);
                break;
        }
    }
    return {};
}

}  // namespace

ReadStatus close_array(JsonTextReader& in) {
    const auto next = in.peek();
    if (!next) return at(in, in.offset(), "EOF while parsing a list");
    if (*next == ']' || *next == ',') {
        auto more = in.next_element();
        if (!more) return Failure(std::move(more.error()));
        if (!*more) return {};
    }
    return refuse_byte(in, in.offset(), "trailing characters");
}

namespace {

ReadStatus read_array_form(JsonTextReader& in, std::string_view expected, TextSlot* slots, std::size_t count) {
    if (auto opened = in.begin_array(); !opened) return opened;
    for (std::size_t i = 0; i < count; ++i) {
        auto more = in.next_element();
        if (!more) return Failure(std::move(more.error()));
        if (!*more) {
            for (std::size_t j = i; j < count; ++j) {
                if (slots[j].absent != json::Absent::keeps_value) {
                    return here(in, json::invalid_length(j, with_elements(expected, count)));
                }
            }
            return {};
        }
        if (auto read = slots[i].read(slots[i].reader, slots[i].target, in); !read) return read;
    }
    return close_array(in);
}

}  // namespace

ReadStatus read_slots(JsonTextReader& in, std::string_view expected, TextSlot* slots, std::size_t count) {
    const auto next = in.peek();
    if (next == '{') return read_object_form(in, slots, count);
    if (next == '[') return read_array_form(in, expected, slots, count);
    return refuse_value(in, expected);
}

// --- Externally tagged enumerations ---

namespace {

// The variant's position, or the unknown-variant error placed at `point`.
ReadResult<std::size_t> lookup(const JsonTextReader& in, std::size_t point, std::string_view name,
                               json::NameList names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return at(in, point, json::unknown_variant(name, names).value().message);
}

}  // namespace

ReadResult<VariantHead> read_variant_head(JsonTextReader& in, json::NameList names) {
    const auto next = in.peek();
    if (!next) return at(in, in.offset(), "EOF while parsing a value");
    if (*next == '"') {
        auto name = in.read_value();
        if (!name) return Failure(std::move(name.error()));
        auto index = lookup(in, in.read_end(), *name->as_string(), names);
        if (!index) return Failure(std::move(index.error()));
        return VariantHead{*index, false};
    }
    if (*next != '{') return refuse_byte(in, in.offset(), "expected value");
    if (auto opened = in.begin_object(); !opened) return Failure(std::move(opened.error()));
    const auto first = in.peek();
    if (!first) return at(in, in.offset(), "EOF while parsing an object");
    if (*first == '}') return refuse_byte(in, in.offset(), "expected value");
    auto key = in.next_key();
    if (!key) return Failure(std::move(key.error()));
    auto index = lookup(in, in.key_end(), **key, names);
    if (!index) return Failure(std::move(index.error()));
    return VariantHead{*index, true};
}

ReadStatus close_variant(JsonTextReader& in) {
    const auto next = in.peek();
    if (!next) return at(in, in.offset(), "EOF while parsing an object");
    if (*next != '}') return refuse_byte(in, in.offset(), "expected value");
    auto key = in.next_key();
    if (!key) return Failure(std::move(key.error()));
    return {};
}

ReadStatus unit_content(JsonTextReader& in) {
    if (in.peek() == 'n') {
        auto value = in.read_value();
        if (!value) return Failure(std::move(value.error()));
        if (value->is_null()) return {};
        return here(in, json::invalid_type(json::Node(*value), "unit"));
    }
    return refuse_value(in, "unit");
}

ReadResult<std::size_t> read_unit_enum(JsonTextReader& in, json::NameList names) {
    auto head = read_variant_head(in, names);
    if (!head) return Failure(std::move(head.error()));
    if (head->in_object) {
        if (auto unit = unit_content(in); !unit) return Failure(std::move(unit.error()));
        if (auto closed = close_variant(in); !closed) return Failure(std::move(closed.error()));
    }
    return head->index;
}

Failure bare_name(const JsonTextReader& in, std::string_view expected) {
    return here(in, json::invalid_type(json::unit_variant_found, expected));
}

}  // namespace rerazuder::kit::text
