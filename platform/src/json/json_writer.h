#pragma once

// JSON text output: number and string text, whole documents in the compact
// and the indented layout, and a streaming writer for record writers.

#include <concepts>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/expected.h"
#include "platform/src/io_error.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::platform::json {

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
// "100.0"), else scientific with the exponent always signed ("1e+16",
// "2.5e-7"). 0.0, -0.0; NaN and infinities are written null. Readers take
// "1e16" as well, so texts written before the sign was fixed still read.
void write_json_number(std::string& out, double value);

// The same layout for a 32-bit float, with its own shortest digits (0.1 stays
// 0.1) and the plain range -6..12.
void write_json_float32(std::string& out, float value);

void write_json_number(std::string& out, const JsonNumber& value);

// A JSON string: quotes, \" and \\, \b \t \n \f \r, \u00XX for the other
// control bytes; every other byte (non-ASCII UTF-8 included) unchanged.
void write_json_string(std::string& out, std::string_view text);

// A byte sink that takes writes one by one: gives how many bytes of `bytes`
// it accepted (0 ends the document with "failed to write whole buffer"), or
// its own error.
class JsonByteSink {
public:
    virtual ~JsonByteSink() = default;
    virtual tl::expected<std::size_t, IoError> write(std::string_view bytes) = 0;
};

// The sink of an external table's encoded state: refuses any write that
// would take it past 67,108,864 bytes, checked before copying, so it never
// holds more. The running total counts every byte offered, refused ones too,
// so that the encoder can say how far past the cap the state went.
class StateByteBuffer final : public JsonByteSink {
public:
    static constexpr std::uint64_t kCapBytes = 67'108'864;

    tl::expected<std::size_t, IoError> write(std::string_view bytes) override;

    const std::string& bytes() const { return bytes_; }
    std::string take_bytes() && { return std::move(bytes_); }
    // Saturates at the largest value.
    std::uint64_t offered_total() const { return offered_total_; }

private:
    std::string bytes_;
    std::uint64_t offered_total_ = 0;
};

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
    // Compact layout into a sink: each call's bytes reach the sink before the
    // call returns; after the first refused write nothing more is offered.
    explicit JsonWriter(JsonByteSink& sink) : out_(&staged_), sink_(&sink) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    // The first failure of the sink, if any; always success for a buffer.
    [[nodiscard]] tl::expected<void, IoError> sink_status() const;

    void null();
    void boolean(bool value);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void number(T value) {
        if (tree_ != nullptr) return tree_->add(JsonValue(value));
        before_value();
        write_json_number(*out_, value);
        flush();
    }
    void number(double value);
    void float32(float value);
    void int128(__int128 value);
    void string(std::string_view text);
    void value(const JsonValue& value);

private:
    void before_value();
    void newline_and_indent();
    // Hands the staged bytes of a sink writer to the sink.
    void flush() {
        if (sink_ != nullptr) flush_to_sink();
    }
    void flush_to_sink();

    std::string* out_ = nullptr;
    JsonTreeBuilder* tree_ = nullptr;
    std::string_view indent_unit_;
    bool pretty_ = false;
    std::size_t depth_ = 0;
    bool after_key_ = false;
    JsonByteSink* sink_ = nullptr;
    std::string staged_;
    std::optional<IoError> sink_error_;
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
// Compact text of a whole document into a sink; the sink's first failure.
[[nodiscard]] tl::expected<void, IoError> write_json(JsonByteSink& sink, const JsonValue& value);
// Compact text of what `write(JsonWriter&)` writes, into a sink.
template <class W>
[[nodiscard]] tl::expected<void, IoError> write_to_sink(JsonByteSink& sink, W&& write) {
    JsonWriter writer(sink);
    write(writer);
    return writer.sink_status();
}

}  // namespace rerazuder::platform::json
