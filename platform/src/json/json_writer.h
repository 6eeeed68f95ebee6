#pragma once

// JSON text output: number and string text, whole documents in the compact
// and the indented layout, and a streaming writer for record writers.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/json/json_value.h"

namespace rerazuder::platform::json {

// How the exponent of scientific notation is signed: "1e+16" or "1e16".
enum class ExponentSign : std::uint8_t { always, negative_only };

void write_json_u64(std::string& out, std::uint64_t value);
void write_json_i64(std::string& out, std::int64_t value);
void write_json_i128(std::string& out, __int128 value);

// Any integer type: decimal digits, "-" for negative values.
template <std::integral T>
    requires(!std::same_as<T, bool>)
void write_json_number(std::string& out, T value) {
    if constexpr (std::signed_integral<T>) {
        write_json_i64(out, static_cast<std::int64_t>(value));
    } else {
        write_json_u64(out, static_cast<std::uint64_t>(value));
    }
}

// Shortest digits that read back as the same double. Plain notation when the
// first significant digit's decimal exponent e is within -5..15 ("0.00001",
// "100.0"), else scientific ("1e+16", "2.5e-7"). 0.0, -0.0; NaN and
// infinities are written null.
void write_json_number(std::string& out, double value,
                       ExponentSign sign = ExponentSign::always);

// The same layout for a 32-bit float, with its own shortest digits (0.1 stays
// 0.1) and the plain range -6..12.
void write_json_float32(std::string& out, float value,
                        ExponentSign sign = ExponentSign::always);

void write_json_number(std::string& out, const JsonNumber& value);

// A JSON string: quotes, \" and \\, \b \t \n \f \r, \u00XX for the other
// control bytes; every other byte (non-ASCII UTF-8 included) unchanged.
void write_json_string(std::string& out, std::string_view text);

// Builds a document tree from a writer's calls, so that a record's tree form
// is its writer's output and never written beside it.
class JsonTreeBuilder {
public:
    explicit JsonTreeBuilder(JsonValue& root) : root_(root) {}

    void open(JsonValue container);
    void close();
    void key(std::string_view name) { key_.assign(name); }
    void add(JsonValue value);

private:
    JsonValue& place(JsonValue value);

    JsonValue& root_;
    // The open arrays and objects, innermost last. Only the innermost grows,
    // so the outer ones' addresses stay put.
    std::vector<JsonValue*> open_;
    std::string key_;
};

// Writes JSON text piece by piece. Compact by default; with an indentation
// unit, one member or element per line, ": " after keys, and empty arrays and
// objects as [] and {}. The caller keeps the calls balanced: key() before
// every value inside an object, none inside an array. Over a tree builder the
// same calls build the document tree instead (numbers as their tree values,
// an i128 beyond 64 bits as the nearest double).
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(&out) {}
    // Indented layout; `depth` is the nesting level of the surrounding
    // document at which this writer starts.
    JsonWriter(std::string& out, std::string_view indent_unit, std::size_t depth = 0)
        : out_(&out), indent_unit_(indent_unit), pretty_(true), depth_(depth) {}
    explicit JsonWriter(JsonTreeBuilder& tree) : tree_(&tree) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    // Records that write "1e16" rather than "1e+16" switch this for their
    // own numbers and restore it afterwards.
    ExponentSign exponent_sign() const { return exponent_sign_; }
    void set_exponent_sign(ExponentSign sign) { exponent_sign_ = sign; }

    void null();
    void boolean(bool value);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void number(T value) {
        if (tree_ != nullptr) return tree_->add(JsonValue(value));
        before_value();
        write_json_number(*out_, value);
    }
    void number(double value);
    void float32(float value);
    void int128(__int128 value);
    void string(std::string_view text);
    void value(const JsonValue& value);

private:
    void before_value();
    void newline_and_indent();

    std::string* out_ = nullptr;
    JsonTreeBuilder* tree_ = nullptr;
    std::string_view indent_unit_;
    bool pretty_ = false;
    std::size_t depth_ = 0;
    bool after_key_ = false;
    ExponentSign exponent_sign_ = ExponentSign::always;
    // One flag per open array or object: whether it has a member yet.
    std::vector<bool> has_members_;
};

// The compact text and the tree of what `write(JsonWriter&)` writes.
template <class W>
std::string written_text(W&& write) {
    std::string out;
    JsonWriter writer(out);
    write(writer);
    return out;
}
template <class W>
JsonValue written_tree(W&& write) {
    JsonValue root;
    JsonTreeBuilder tree(root);
    JsonWriter writer(tree);
    write(writer);
    return root;
}

// Compact text of a whole document appended to `out`.
void write_json(std::string& out, const JsonValue& value);
// Compact text of a whole document.
std::string to_json_string(const JsonValue& value);
// Indented text of a whole document, no newline at the end.
std::string to_json_pretty_string(const JsonValue& value, std::string_view indent_unit = "  ");

}  // namespace rerazuder::platform::json
