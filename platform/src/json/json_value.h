#pragma once

// The JSON document model: a tree of null, boolean, number, string, array and
// object nodes. Objects keep their keys in first-insertion order.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace rerazuder::platform::json {

// A JSON number. Every integer at or above zero is held unsigned, negative
// integers signed, everything else as a finite double.
class JsonNumber {
public:
    enum class Kind : std::uint8_t { unsigned_int, negative_int, floating };

    static JsonNumber from_u64(std::uint64_t value);
    // A non-negative value is held as unsigned.
    static JsonNumber from_i64(std::int64_t value);
    // Non-finite doubles have no JSON form: nullopt.
    static std::optional<JsonNumber> from_double(double value);

    Kind kind() const { return kind_; }
    bool is_integer() const { return kind_ != Kind::floating; }

    // Exact values of the matching kind; preconditions on kind().
    std::uint64_t unsigned_value() const { return bits_.u; }
    std::int64_t negative_value() const { return bits_.i; }
    double float_value() const { return bits_.f; }

    // The value when it is an integer that fits, else nullopt.
    std::optional<std::uint64_t> as_u64() const;
    std::optional<std::int64_t> as_i64() const {
        if (kind_ == Kind::negative_int) return bits_.i;
        if (kind_ == Kind::unsigned_int && bits_.u <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(bits_.u);
        }
        return std::nullopt;
    }
    // The nearest double, whatever the kind.
    double as_f64() const;

    // Same kind and value; doubles compare as IEEE numbers (0.0 == -0.0).
    friend bool operator==(const JsonNumber& a, const JsonNumber& b);

private:
    union Bits {
        std::uint64_t u;
        std::int64_t i;
        double f;
    };
    JsonNumber(Kind kind, Bits bits) : kind_(kind), bits_(bits) {}

    Kind kind_;
    Bits bits_;
};

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;

namespace object_sizes {
// Objects up to this size are searched linearly; larger ones get an index.
inline constexpr std::size_t linear_scan_limit = 16;
// An empty object's first member makes room for this many: rows and most
// other objects have a few members, and each regrowth moves them all.
inline constexpr std::size_t first_capacity = 4;
}  // namespace object_sizes

// An ordered map from string keys to values. Inserting a key that is already
// present replaces its value at the key's first position. Large objects keep
// a hash index so that building one stays linear in its size.
class JsonObject {
public:
    JsonObject() = default;
    JsonObject(const JsonObject& other);
    JsonObject(JsonObject&& other) noexcept;
    JsonObject& operator=(const JsonObject& other);
    JsonObject& operator=(JsonObject&& other) noexcept;
    ~JsonObject();

    std::size_t size() const;
    bool empty() const;
    void reserve(std::size_t count);
    // No member left, the room for them kept: an object filled again for
    // each of many rows allocates for the first only.
    void clear();

    // Returns true when the key was new.
    bool insert(std::string key, JsonValue value);
    // Appends a member without looking for its key, for callers whose keys
    // are already distinct (a dict's keys, a record's fields). The key must
    // not be present.
    void append_new(std::string key, JsonValue value);
    // As insert and append_new, with the member's key made from `key` (a
    // string or its text) and its value from `value` (anything a JsonValue is
    // made from) where the member is stored, not handed on through
    // parameters of their own.
    template <class Key, class Value>
    bool emplace(Key&& key, Value&& value);
    template <class Key, class Value>
    void emplace_new(Key&& key, Value&& value);

    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Members in insertion order.
    const std::vector<JsonMember>& members() const { return members_; }
    const JsonMember& member(std::size_t i) const;
    JsonValue& value_at(std::size_t i);
    std::vector<JsonMember>::const_iterator begin() const;
    std::vector<JsonMember>::const_iterator end() const;

    // Equal when both hold the same keys with equal values, in any order.
    friend bool operator==(const JsonObject& a, const JsonObject& b);

private:
    // Made into a member by the vector itself, so that the key and value are
    // built in the member's storage.
    template <class Key, class Value>
    struct MemberMaker;
    // Room for one more member of an object within the scan limit.
    template <class Key, class Value>
    void emplace_scanned(Key&& key, Value&& value);

    std::optional<std::size_t> position_of(std::string_view key) const;
    std::size_t index_slots() const;
    void index_member(std::uint32_t* index, std::size_t slots, std::size_t position) const;

    std::vector<JsonMember> members_;
    // Open addressing over member positions (position + 1; 0 is empty),
    // present only once the object outgrows a linear scan. Its slot count
    // follows from the member count (index_slots), so small objects pay
    // one pointer for it.
    std::unique_ptr<std::uint32_t[]> index_;
};

enum class JsonKind : std::uint8_t { null, boolean, number, string, array, object };

class JsonValue {
public:
    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : v_(value) {}
    JsonValue(JsonNumber value) : v_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JsonValue(T value)
        : v_(std::signed_integral<T> ? JsonNumber::from_i64(static_cast<std::int64_t>(value))
                                     : JsonNumber::from_u64(static_cast<std::uint64_t>(value))) {}
    // NaN and infinities have no JSON form and become null.
    JsonValue(double value);
    JsonValue(std::string value) : v_(std::move(value)) {}
    // The text copied straight into the node's own string.
    JsonValue(std::string_view value) : v_(std::in_place_type<std::string>, value) {}
    JsonValue(const char* value) : v_(std::in_place_type<std::string>, value) {}
    JsonValue(JsonArray value) : v_(std::move(value)) {}
    JsonValue(JsonObject value) : v_(std::move(value)) {}

    JsonKind kind() const { return static_cast<JsonKind>(v_.index()); }
    bool is_null() const { return kind() == JsonKind::null; }
    bool is_bool() const { return kind() == JsonKind::boolean; }
    bool is_number() const { return kind() == JsonKind::number; }
    bool is_string() const { return kind() == JsonKind::string; }
    bool is_array() const { return kind() == JsonKind::array; }
    bool is_object() const { return kind() == JsonKind::object; }

    // The content when the node is of that kind, else nullptr.
    const bool* as_bool() const { return std::get_if<bool>(&v_); }
    const JsonNumber* as_number() const { return std::get_if<JsonNumber>(&v_); }
    JsonNumber* as_number() { return std::get_if<JsonNumber>(&v_); }
    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    std::string* as_string() { return std::get_if<std::string>(&v_); }
    const JsonArray* as_array() const { return std::get_if<JsonArray>(&v_); }
    JsonArray* as_array() { return std::get_if<JsonArray>(&v_); }
    const JsonObject* as_object() const { return std::get_if<JsonObject>(&v_); }
    JsonObject* as_object() { return std::get_if<JsonObject>(&v_); }

    friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }

private:
    // Alternative order matches JsonKind.
    std::variant<std::monostate, bool, JsonNumber, std::string, JsonArray, JsonObject> v_;
};

struct JsonMember {
    std::string key;
    JsonValue value;

    friend bool operator==(const JsonMember& a, const JsonMember& b) = default;
};

// Defined here, where JsonMember is complete.
inline JsonObject::JsonObject(JsonObject&& other) noexcept = default;
inline JsonObject& JsonObject::operator=(JsonObject&& other) noexcept = default;
inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }

template <class Key, class Value>
struct JsonObject::MemberMaker {
    Key&& key;
    Value&& value;
    operator JsonMember() const { return JsonMember{std::string(std::forward<Key>(key)), JsonValue(std::forward<Value>(value))}; }
};

template <class Key, class Value>
void JsonObject::emplace_scanned(Key&& key, Value&& value) {
    if (members_.capacity() == 0) members_.reserve(object_sizes::first_capacity);
    members_.emplace_back(MemberMaker<Key, Value>{std::forward<Key>(key), std::forward<Value>(value)});
}

// Below the scan limit no index is kept, so the member goes in here; past
// it, through append_new, which keeps the index.
template <class Key, class Value>
void JsonObject::emplace_new(Key&& key, Value&& value) {
    if (members_.size() < object_sizes::linear_scan_limit) {
        emplace_scanned(std::forward<Key>(key), std::forward<Value>(value));
    } else {
        append_new(std::string(std::forward<Key>(key)), JsonValue(std::forward<Value>(value)));
    }
}

template <class Key, class Value>
bool JsonObject::emplace(Key&& key, Value&& value) {
    if (members_.size() >= object_sizes::linear_scan_limit) {
        return insert(std::string(std::forward<Key>(key)), JsonValue(std::forward<Value>(value)));
    }
    for (JsonMember& member : members_) {
        if (member.key == key) {
            member.value = JsonValue(std::forward<Value>(value));
            return false;
        }
    }
    emplace_scanned(std::forward<Key>(key), std::forward<Value>(value));
    return true;
}

// Levels of arrays and objects `value` opens (0 for a scalar, 1 for a flat
// array or object). Walks without recursion, so a tree built in memory may be
// of any depth; the walk stops once it finds a level beyond `stop_beyond`.
std::size_t nesting_depth(const JsonValue& value, std::size_t stop_beyond = SIZE_MAX);

}  // namespace rerazuder::platform::json
