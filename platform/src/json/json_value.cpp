/*
 * Implements the numbers and objects of the document model. A number carries a kind beside its
 * bits, and the factories choose the kind so that equal integers share one representation. An
 * object keeps its members in insertion order in members_ and scans them while they are few; past
 * linear_scan_limit it adds index_, an open-addressing hash table of member positions. Lookups go
 * through position_of, while insert replaces an existing value or hands a new key to append_new,
 * which keeps the table in step with members_. The table's size is not stored but computed from
 * the member count, so the two must change together.
 */
#include "platform/src/json/json_value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <utility>

#include <xxhash.h>

namespace rerazuder::platform::json {

JsonNumber JsonNumber::from_u64(std::uint64_t value) {
    Bits bits;
    bits.u = value;
    return JsonNumber(Kind::unsigned_int, bits);
}

// Non-negative values become unsigned_int, so from_i64(5) equals from_u64(5) and as_u64 works on
// both; negative_int therefore holds values below zero.
JsonNumber JsonNumber::from_i64(std::int64_t value) {
    if (value >= 0) return from_u64(static_cast<std::uint64_t>(value));
    Bits bits;
    bits.i = value;
    return JsonNumber(Kind::negative_int, bits);
}

// NaN and the infinities have no JSON form and give nullopt.
std::optional<JsonNumber> JsonNumber::from_double(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    Bits bits;
    bits.f = value;
    return JsonNumber(Kind::floating, bits);
}

std::optional<std::uint64_t> JsonNumber::as_u64() const {
    if (kind_ == Kind::unsigned_int) return bits_.u;
    return std::nullopt;
}

// Integers of large magnitude are rounded to the nearest double: 9007199254740993 comes back as
// 9007199254740992.
double JsonNumber::as_f64() const {
    switch (kind_) {
        case Kind::unsigned_int:
            return static_cast<double>(bits_.u);
        case Kind::negative_int:
            return static_cast<double>(bits_.i);
        case Kind::floating:
            return bits_.f;
    }
    return 0.0;
}

bool operator==(const JsonNumber& a, const JsonNumber& b) {
    // Kinds are compared before values, so the integer 5 and the floating 5.0 are unequal.
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case JsonNumber::Kind::unsigned_int:
            return a.bits_.u == b.bits_.u;
        case JsonNumber::Kind::negative_int:
            return a.bits_.i == b.bits_.i;
        case JsonNumber::Kind::floating:
            return a.bits_.f == b.bits_.f;
    }
    return false;
}

// Counts nested containers with its own stack instead of recursion, so a deep tree cannot exhaust
// the call stack. A scalar gives 0 and `[[1]]` gives 2. The walk ends once the limit is passed, so
// a result above stop_beyond says only that the limit was exceeded: `[[[1]]]` with a limit of 1
// gives 2.
std::size_t nesting_depth(const JsonValue& value, std::size_t stop_beyond) {
    std::size_t deepest = 0;
    std::vector<std::pair<const JsonValue*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty() && deepest <= stop_beyond) {
        auto [node, above] = pending.back();
        pending.pop_back();
        if (const JsonArray* array = node->as_array()) {
            deepest = std::max(deepest, above + 1);
            for (const JsonValue& item : *array) pending.emplace_back(&item, above + 1);
        } else if (const JsonObject* object = node->as_object()) {
            deepest = std::max(deepest, above + 1);
            for (const JsonMember& member : *object) pending.emplace_back(&member.value, above + 1);
        }
    }
    return deepest;
}

JsonValue::JsonValue(double value) {
    // A non-finite double leaves v_ at its default.
    if (auto number = JsonNumber::from_double(value)) v_ = *number;
}

namespace {

using object_sizes::linear_scan_limit;

// A per-process seed so that crafted keys cannot be made to collide.
std::uint64_t key_hash(std::string_view key) {
    // Drawn once and then shared by all objects in the process; a copied index depends on this,
    // since its slots were chosen with the same seed.
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    return XXH3_64bits_withSeed(key.data(), key.size(), seed);
}

using object_sizes::first_capacity;

// At most half full keeps probe sequences short.
std::size_t slots_for(std::size_t members) { return std::bit_ceil(std::max<std::size_t>(members * 2, 64)); }

}  // namespace

JsonObject::JsonObject(const JsonObject& other) : members_(other.members_) {
    if (other.index_) {
        const std::size_t slots = index_slots();
        // Slots hold positions rather than pointers, so they stay valid for the copied members.
        // The array needs no zeroing because the copy fills it completely.
        index_ = std::make_unique_for_overwrite<std::uint32_t[]>(slots);
        std::copy_n(other.index_.get(), slots, index_.get());
    }
}

JsonObject& JsonObject::operator=(const JsonObject& other) {
    // Builds the full copy first and then moves it in, so a failed allocation leaves the target as
    // it was.
    if (this != &other) *this = JsonObject(other);
    return *this;
}

JsonObject::~JsonObject() = default;

void JsonObject::reserve(std::size_t count) { members_.reserve(count); }

void JsonObject::clear() {
    members_.clear();
    // The index's size follows the member count: none for an empty object.
    index_.reset();
}

const JsonMember& JsonObject::member(std::size_t i) const { return members_.at(i); }

// Hands out the value but not the key, since a changed key would no longer match its slot in the
// index. A position past the end throws std::out_of_range.
JsonValue& JsonObject::value_at(std::size_t i) { return members_.at(i).value; }

std::vector<JsonMember>::const_iterator JsonObject::begin() const { return members_.begin(); }

std::vector<JsonMember>::const_iterator JsonObject::end() const { return members_.end(); }

std::size_t JsonObject::index_slots() const { return slots_for(members_.size()); }

std::optional<std::size_t> JsonObject::position_of(std::string_view key) const {
    if (!index_) {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].key == key) return i;
        }
        return std::nullopt;
    }
    const std::size_t mask = index_slots() - 1;
    for (std::size_t slot = key_hash(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = index_[slot];
        // Zero marks an empty slot and ends the search; other entries hold the position plus one,
        // so member 0 is stored as 1.
        if (entry == 0) return std::nullopt;
        if (members_[entry - 1].key == key) return entry - 1;
    }
}

// Compares no keys: the key must not be in the index yet, and the member must already stand in
// members_, as its key is hashed from there.
void JsonObject::index_member(std::uint32_t* index, std::size_t slots, std::size_t position) const {
    const std::size_t mask = slots - 1;
    std::size_t slot = key_hash(members_[position].key) & mask;
    while (index[slot] != 0) slot = (slot + 1) & mask;
    index[slot] = static_cast<std::uint32_t>(position + 1);
}

// The caller must have made sure that the key is absent; a duplicate would be added as a second
// member.
void JsonObject::append_new(std::string key, JsonValue value) {
    const std::size_t count = members_.size() + 1;
    if (count <= linear_scan_limit) {
        // Applies only when there is no capacity yet, so room made by reserve is kept.
        if (members_.capacity() == 0) members_.reserve(first_capacity);
        members_.emplace_back(std::move(key), std::move(value));
        return;
    }
    // A count that changes the slot count makes a new index; it is made
    // before the member is added, so a failed allocation changes nothing.
    std::unique_ptr<std::uint32_t[]> rebuilt;
    // Going from 32 to 33 members doubles the slots from 64 to 128, which changes the mask, so all
    // members must be placed anew.
    if (!index_ || slots_for(count) != slots_for(count - 1)) {
        rebuilt = std::make_unique<std::uint32_t[]>(slots_for(count));
    }
    members_.emplace_back(std::move(key), std::move(value));
    if (rebuilt) {
        for (std::size_t i = 0; i < count; ++i) index_member(rebuilt.get(), slots_for(count), i);
        index_ = std::move(rebuilt);
    } else {
        // index_slots already sees the new count here, but the test above showed that it gives the
        // same size as before.
        index_member(index_.get(), index_slots(), count - 1);
    }
}

bool JsonObject::insert(std::string key, JsonValue value) {
    // Without an index the scan settles whether the key exists. A repeated key keeps its position
    // and only its value is replaced.
    if (!index_) {
        // The scan of a small object, here rather than through position_of.
        for (JsonMember& member : members_) {
            if (member.key == key) {
                member.value = std::move(value);
                return false;
            }
        }
        // Room already made and no index to keep: the member goes in here,
        // without handing the key and value on once more.
        if (members_.size() < linear_scan_limit && members_.size() < members_.capacity()) {
            members_.emplace_back(std::move(key), std::move(value));
            return true;
        }
    } else if (auto existing = position_of(key)) {
        members_[*existing].value = std::move(value);
        return false;
    }
    append_new(std::move(key), std::move(value));
    return true;
}

// The pointer leads into members_, so adding a member may invalidate it through reallocation.
const JsonValue* JsonObject::find(std::string_view key) const {
    auto position = position_of(key);
    return position ? &members_[*position].value : nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
    auto position = position_of(key);
    return position ? &members_[*position].value : nullptr;
}

// Member order does not matter: `{"a":1,"b":2}` equals `{"b":2,"a":1}`. Keys are unique within an
// object, so equal sizes plus a match for each member of `a` are enough.
bool operator==(const JsonObject& a, const JsonObject& b) {
    if (a.size() != b.size()) return false;
    for (const JsonMember& member : a.members_) {
        const JsonValue* other = b.find(member.key);
        if (other == nullptr || !(*other == member.value)) return false;
    }
    return true;
}

}  // namespace rerazuder::platform::json
