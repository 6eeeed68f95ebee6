#include "kit/src/txn/packed_rows.h"

#include <algorithm>
#include <string>
#include <utility>

#include "kit-core/src/schema/table.h"
#include "platform/src/invariant.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// Blocks start small (most transactions stage a few rows) and double up to
// a largest size. One is closed once less than an eighth of its room is
// left, so it is seldom grown; a larger row grows its own.
constexpr std::size_t kFirstBlockBytes = 4096;
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// Arrays and objects nested deeper than this inside a row keep the row
// whole: packing and unpacking recurse, so their depth is bounded.
constexpr std::size_t kPackedDepth = 32;
// Member-name lists kept at most: rows of a few tables share them; rows
// that name members every which way pack their names.
constexpr std::size_t kMostNameLists = 16;

// An unsigned number below 2^32 and a string of fewer than 256 bytes, the
// most of a load's values, have their shorter forms: a row's bytes are then
// mostly its values' own (a load's packed rows are a good part of what its
// staging makes resident).
enum Tag : std::uint8_t {
    kNull,
    kFalse,
    kTrue,
    kUnsigned,
    kNegative,
    kFloating,
    kString,
    kArray,
    kObject,
    kUnsigned32,
    kShortString
};

// Arrays and objects, out of line: put_value itself then recurses through
// this alone, so the scalars that make most rows are put inline.
[[gnu::noinline]] void put_container(platform::BinaryWriter& out, const json::JsonValue& value);

inline void put_value(platform::BinaryWriter& out, const json::JsonValue& value);

void put_members(platform::BinaryWriter& out, const json::JsonObject& object) {
    out.put_len(object.size());
    for (const json::JsonMember& member : object.members()) {
        out.put_string(member.key);
        put_value(out, member.value);
    }
}

inline void put_value(platform::BinaryWriter& out, const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::null: out.put_u8(kNull); return;
        case json::JsonKind::boolean: out.put_u8(*value.as_bool() ? kTrue : kFalse); return;
        case json::JsonKind::number: {
            const json::JsonNumber& number = *value.as_number();
            switch (number.kind()) {
                case json::JsonNumber::Kind::unsigned_int: {
                    const std::uint64_t v = number.unsigned_value();
                    if (v <= UINT32_MAX) {
                        out.put_u8(kUnsigned32);
                        out.put_u32(static_cast<std::uint32_t>(v));
                    } else {
                        out.put_u8(kUnsigned);
                        out.put_u64(v);
                    }
                    return;
                }
                case json::JsonNumber::Kind::negative_int:
                    out.put_u8(kNegative);
                    out.put_i64(number.negative_value());
                    return;
                case json::JsonNumber::Kind::floating:
                    out.put_u8(kFloating);
                    out.put_f64(number.float_value());
                    return;
            }
            return;
        }
        case json::JsonKind::string: {
            const std::string& text = *value.as_string();
            if (text.size() <= UINT8_MAX) {
                out.put_u8(kShortString);
                out.put_u8(static_cast<std::uint8_t>(text.size()));
                out.put_raw(platform::as_byte_span(text));
            } else {
                out.put_u8(kString);
                out.put_string(text);
            }
            return;
        }
        case json::JsonKind::array:
        case json::JsonKind::object: put_container(out, value); return;
    }
}

void put_container(platform::BinaryWriter& out, const json::JsonValue& value) {
    if (const json::JsonArray* array = value.as_array()) {
        out.put_u8(kArray);
        out.put_len(array->size());
        for (const json::JsonValue& element : *array) put_value(out, element);
        return;
    }
    out.put_u8(kObject);
    put_members(out, *value.as_object());
}

// The bytes are this process's own, written just before: a read that fails
// is a broken invariant, not bad input.
template <class T>
T take(platform::CodecResult<T> read) {
    if (!read) platform::invariant_failed("a packed row does not read back: " + read.error().message);
    return std::move(*read);
}

std::string take_string(platform::BinaryReader& in) {
    const std::span<const std::uint8_t> bytes = take(in.bytes());
    return std::string(bytes.begin(), bytes.end());
}

std::string take_short_string(platform::BinaryReader& in) {
    const std::span<const std::uint8_t> bytes = take(in.raw(take(in.u8())));
    return std::string(bytes.begin(), bytes.end());
}

json::JsonValue read_value(platform::BinaryReader& in);

json::JsonObject read_members(platform::BinaryReader& in) {
    const std::size_t count = take(in.len());
    json::JsonObject object;
    object.reserve(platform::bounded_reserve_count<json::JsonMember>(count));
    for (std::size_t i = 0; i < count; ++i) {
        std::string key = take_string(in);
        object.insert(std::move(key), read_value(in));
    }
    return object;
}

json::JsonValue read_value(platform::BinaryReader& in) {
    switch (take(in.u8())) {
        case kNull: return json::JsonValue(nullptr);
        case kFalse: return json::JsonValue(false);
        case kTrue: return json::JsonValue(true);
        case kUnsigned: return json::JsonValue(json::JsonNumber::from_u64(take(in.u64())));
        case kUnsigned32: return json::JsonValue(json::JsonNumber::from_u64(take(in.u32())));
        case kNegative: return json::JsonValue(json::JsonNumber::from_i64(take(in.i64())));
        case kFloating: {
            const double value = take(in.f64());
            const auto number = json::JsonNumber::from_double(value);
            if (!number) platform::invariant_failed("a packed row holds a number without JSON form");
            return json::JsonValue(*number);
        }
        case kString: return json::JsonValue(take_string(in));
        case kShortString: return json::JsonValue(take_short_string(in));
        case kArray: {
            const std::size_t count = take(in.len());
            json::JsonArray array;
            array.reserve(platform::bounded_reserve_count<json::JsonValue>(count));
            for (std::size_t i = 0; i < count; ++i) array.push_back(read_value(in));
            return json::JsonValue(std::move(array));
        }
        case kObject: return json::JsonValue(read_members(in));
        default: platform::invariant_failed("a packed row holds an unknown value tag");
    }
}

bool same_names(const json::JsonObject& row, const std::vector<std::string>& names) {
    const std::vector<json::JsonMember>& members = row.members();
    if (members.size() != names.size()) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!same_name(members[i].key, names[i])) return false;
    }
    return true;
}

bool packable(const json::JsonObject& row) {
    for (const json::JsonMember& member : row.members()) {
        const json::JsonKind kind = member.value.kind();
        if (kind != json::JsonKind::array && kind != json::JsonKind::object) continue;
        if (json::nesting_depth(member.value, kPackedDepth) > kPackedDepth) return false;
    }
    return true;
}

}  // namespace

std::uint32_t PackedRows::names_of(const json::JsonObject& row) {
    if (last_names_ != kNoNames && same_names(row, names_[last_names_])) return last_names_;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (same_names(row, names_[i])) return last_names_ = static_cast<std::uint32_t>(i);
    }
    if (names_.size() == kMostNameLists) return kNoNames;
    std::vector<std::string>& names = names_.emplace_back();
    names.reserve(row.size());
    for (const json::JsonMember& member : row) names.push_back(member.key);
    return last_names_ = static_cast<std::uint32_t>(names_.size() - 1);
}

bool PackedRows::pack(const json::JsonObject& row, NamesKey key) {
    if (!packable(row)) return false;
    std::uint32_t names = kNoNames;
    if (key != kUnknownNames && key == known_key_) {
        names = known_names_;
    } else {
        names = names_of(row);
        if (key != kUnknownNames) {
            known_key_ = key;
            known_names_ = names;
        }
    }
    if (blocks_.empty()) {
        blocks_.emplace_back(kFirstBlockBytes);
    } else if (const std::size_t room = blocks_.back().capacity(); blocks_.back().size() + room / 8 > room) {
        blocks_.emplace_back(std::min(kBlockBytes, 2 * room));
    }
    platform::BinaryWriter& block = blocks_.back();
    places_.push_back(Place{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size())});
    block.put_u32(names);
    if (names == kNoNames) {
        put_members(block, row);
    } else {
        for (const json::JsonMember& member : row.members()) put_value(block, member.value);
    }
    return true;
}

void PackedRows::push_back(const json::JsonObject& row, NamesKey names) {
    if (pack(row, names)) return;
    places_.push_back(Place{kWhole, static_cast<std::uint32_t>(whole_.size())});
    whole_.push_back(row);
}

void PackedRows::push_back(json::JsonObject&& row) {
    if (pack(row, kUnknownNames)) return;
    places_.push_back(Place{kWhole, static_cast<std::uint32_t>(whole_.size())});
    whole_.push_back(std::move(row));
}

json::JsonObject PackedRows::at(std::size_t index) const {
    const Place place = places_[index];
    if (place.block == kWhole) return whole_[place.offset];
    platform::BinaryReader in(blocks_[place.block].view().subspan(place.offset));
    const std::uint32_t names = take(in.u32());
    if (names == kNoNames) return read_members(in);
    if (names >= names_.size()) platform::invariant_failed("a packed row names a member list it does not have");
    json::JsonObject row;
    row.reserve(names_[names].size());
    for (const std::string& name : names_[names]) row.append_new(name, read_value(in));
    return row;
}

void PackedRows::pop_back() {
    // A packed row's bytes stay where they are: taking rows back is rare.
    if (places_.back().block == kWhole) whole_.pop_back();
    places_.pop_back();
}

void PackedRows::clear() {
    blocks_.clear();
    names_.clear();
    last_names_ = kNoNames;
    known_key_ = kUnknownNames;
    known_names_ = kNoNames;
    whole_.clear();
    places_.clear();
}

void PackedRows::reserve(std::size_t count) {
    // Grown geometrically: batch after batch stays linear.
    const std::size_t rows = places_.size() + count;
    if (rows > places_.capacity()) places_.reserve(std::max(rows, 2 * places_.capacity()));
}

}  // namespace rerazuder::kit
