#include "kit/src/txn/packed_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kit-core/include/schema/table.h"
#include "platform/include/codec.h"
#include "platform/include/expected.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// Blocks start small (most transactions stage a few rows) and double up to
// a largest size. A row goes whole into the block being filled, or starts
// the next when it does not fit: a block is never grown, and what a row
// leaves unused of one is less than the row. A row larger than an eighth of
// the largest block has a block of its own.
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

// A row is sized before it is written, and written into room ensured for
// it: a value's bytes go out through a pointer carried from field to field,
// with no check of room a field.

template <class U>
std::uint8_t* put_le(std::uint8_t* at, U v) {
    platform::byte_order_detail::encode_le(at, v);
    return at + sizeof(U);
}

// The bytes of a string of at most 16: copied as two words, overlapping
// where it is shorter than both, instead of by a call. Most strings of a
// load are short, and the call was most of their cost here. Nothing past
// `at + size` or past the text is touched.
inline std::uint8_t* put_short_bytes(std::uint8_t* at, const char* text, std::size_t size) {
    const auto copy_ends = [&]<class Word>(Word) {
        Word head;
        Word tail;
        std::memcpy(&head, text, sizeof(Word));
        std::memcpy(&tail, text + size - sizeof(Word), sizeof(Word));
        std::memcpy(at, &head, sizeof(Word));
        std::memcpy(at + size - sizeof(Word), &tail, sizeof(Word));
    };
    if (size >= 8) {
        copy_ends(std::uint64_t{});
    } else if (size >= 4) {
        copy_ends(std::uint32_t{});
    } else if (size > 0) {
        at[0] = static_cast<std::uint8_t>(text[0]);
        at[size / 2] = static_cast<std::uint8_t>(text[size / 2]);
        at[size - 1] = static_cast<std::uint8_t>(text[size - 1]);
    }
    return at + size;
}

inline std::uint8_t* put_bytes(std::uint8_t* at, std::string_view text) {
    if (text.size() <= 16) return put_short_bytes(at, text.data(), text.size());
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// A length-prefixed string, as BinaryWriter::put_string lays it out.
std::uint8_t* put_string(std::uint8_t* at, std::string_view text) {
    return put_bytes(put_le<std::uint64_t>(at, text.size()), text);
}

// The bytes put_scalar writes for a value that is neither an array nor an
// object.
inline std::size_t scalar_bytes(const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::number: {
            const json::JsonNumber& number = *value.as_number();
            return number.kind() == json::JsonNumber::Kind::unsigned_int && number.unsigned_value() <= UINT32_MAX ? 5 : 9;
        }
        case json::JsonKind::string: {
            const std::size_t size = value.as_string()->size();
            return size <= UINT8_MAX ? 2 + size : 9 + size;
        }
        default: return 1;
    }
}

inline std::uint8_t* put_scalar(std::uint8_t* at, const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::number: {
            const json::JsonNumber& number = *value.as_number();
            switch (number.kind()) {
                case json::JsonNumber::Kind::unsigned_int: {
                    const std::uint64_t v = number.unsigned_value();
                    if (v <= UINT32_MAX) {
                        *at = kUnsigned32;
                        return put_le(at + 1, static_cast<std::uint32_t>(v));
                    }
                    *at = kUnsigned;
                    return put_le(at + 1, v);
                }
                case json::JsonNumber::Kind::negative_int:
                    *at = kNegative;
                    return put_le(at + 1, static_cast<std::uint64_t>(number.negative_value()));
                case json::JsonNumber::Kind::floating:
                    *at = kFloating;
                    return put_le(at + 1, std::bit_cast<std::uint64_t>(number.float_value()));
            }
            return at;
        }
        case json::JsonKind::string: {
            const std::string& text = *value.as_string();
            // Read once: the stores below may alias it as far as the
            // compiler knows.
            const std::size_t size = text.size();
            if (size <= UINT8_MAX) {
                at[0] = kShortString;
                at[1] = static_cast<std::uint8_t>(size);
                return put_bytes(at + 2, text);
            }
            *at = kString;
            return put_string(at + 1, text);
        }
        case json::JsonKind::boolean: *at = *value.as_bool() ? kTrue : kFalse; return at + 1;
        default: *at = kNull; return at + 1;
    }
}

bool is_container(const json::JsonValue& value) {
    const json::JsonKind kind = value.kind();
    return kind == json::JsonKind::array || kind == json::JsonKind::object;
}

// Arrays and objects, out of line: they recurse, and the scalars that make
// most rows are sized and put inline.
[[gnu::noinline]] std::size_t container_bytes(const json::JsonValue& value);
[[gnu::noinline]] std::uint8_t* put_container(std::uint8_t* at, const json::JsonValue& value);

inline std::size_t value_bytes(const json::JsonValue& value) {
    return is_container(value) ? container_bytes(value) : scalar_bytes(value);
}

inline std::uint8_t* put_value(std::uint8_t* at, const json::JsonValue& value) {
    return is_container(value) ? put_container(at, value) : put_scalar(at, value);
}

std::size_t members_bytes(const json::JsonObject& object) {
    std::size_t bytes = 8;
    for (const json::JsonMember& member : object.members()) bytes += 8 + member.key.size() + value_bytes(member.value);
    return bytes;
}

std::uint8_t* put_members(std::uint8_t* at, const json::JsonObject& object) {
    at = put_le<std::uint64_t>(at, object.size());
    for (const json::JsonMember& member : object.members()) at = put_value(put_string(at, member.key), member.value);
    return at;
}

std::size_t container_bytes(const json::JsonValue& value) {
    if (const json::JsonArray* array = value.as_array()) {
        std::size_t bytes = 9;
        for (const json::JsonValue& element : *array) bytes += value_bytes(element);
        return bytes;
    }
    return 1 + members_bytes(*value.as_object());
}

std::uint8_t* put_container(std::uint8_t* at, const json::JsonValue& value) {
    if (const json::JsonArray* array = value.as_array()) {
        *at = kArray;
        at = put_le<std::uint64_t>(at + 1, array->size());
        for (const json::JsonValue& element : *array) at = put_value(at, element);
        return at;
    }
    *at = kObject;
    return put_members(at + 1, *value.as_object());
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

std::uint32_t PackedRows::block_for(std::size_t bytes) {
    if (bytes > kBlockBytes / 8) {
        // Beside a block as large as it, the one being filled would be cut
        // short; a run of such rows takes no more than its own bytes.
        blocks_.push_back(Block{std::make_unique_for_overwrite<std::uint8_t[]>(bytes), 0, bytes});
        return static_cast<std::uint32_t>(blocks_.size() - 1);
    }
    if (filling_ != kNoBlock && blocks_[filling_].capacity - blocks_[filling_].size >= bytes) return filling_;
    const std::size_t last = filling_ == kNoBlock ? 0 : blocks_[filling_].capacity;
    const std::size_t capacity = std::max(last == 0 ? kFirstBlockBytes : std::min(kBlockBytes, 2 * last), bytes);
    blocks_.push_back(Block{std::make_unique_for_overwrite<std::uint8_t[]>(capacity), 0, capacity});
    filling_ = static_cast<std::uint32_t>(blocks_.size() - 1);
    return filling_;
}

bool PackedRows::pack_into_filling(const json::JsonObject& row) {
    Block& block = blocks_[filling_];
    const std::span<const json::JsonMember> members = row.members();
    std::uint8_t* const start = block.bytes.get() + block.size;
    std::uint8_t* const end = block.bytes.get() + block.capacity;
    // A scalar other than a string takes 9 bytes at most: room for that much
    // a member is asked for at once, and a string asks for its own bytes
    // beyond it, the room for the members after it kept.
    std::size_t after = members.size();
    if (static_cast<std::size_t>(end - start) < 4 + 9 * after) return false;
    std::uint8_t* at = put_le(start, known_names_);
    for (const json::JsonMember& member : members) {
        const json::JsonValue& value = member.value;
        --after;
        if (is_container(value)) return false;
        if (value.kind() == json::JsonKind::string &&
            static_cast<std::size_t>(end - at) < 9 + value.as_string()->size() + 9 * after) {
            return false;
        }
        at = put_scalar(at, value);
    }
    places_.push_back(Place{filling_, static_cast<std::uint32_t>(block.size)});
    block.size = static_cast<std::size_t>(at - block.bytes.get());
    return true;
}

bool PackedRows::pack(const json::JsonObject& row, NamesKey key) {
    // Sized in the walk that finds whether it is nested too deep: a row of
    // scalars, the usual one, is walked once before it is written.
    std::size_t values = 0;
    for (const json::JsonMember& member : row.members()) {
        if (!is_container(member.value)) {
            values += scalar_bytes(member.value);
            continue;
        }
        if (json::nesting_depth(member.value, kPackedDepth) > kPackedDepth) return false;
        values += container_bytes(member.value);
    }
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
    std::size_t bytes = 4 + values;
    if (names == kNoNames) {
        bytes += 8;
        for (const json::JsonMember& member : row.members()) bytes += 8 + member.key.size();
    }
    const std::uint32_t index = block_for(bytes);
    Block& block = blocks_[index];
    places_.push_back(Place{index, static_cast<std::uint32_t>(block.size)});
    std::uint8_t* const start = block.bytes.get() + block.size;
    std::uint8_t* at = put_le(start, names);
    if (names == kNoNames) {
        at = put_members(at, row);
    } else {
        for (const json::JsonMember& member : row.members()) at = put_value(at, member.value);
    }
    if (static_cast<std::size_t>(at - start) != bytes) platform::invariant_failed("a packed row is not the size it was given");
    block.size += bytes;
    return true;
}

void PackedRows::push_back_sized(const json::JsonObject& row, NamesKey names) {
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
    const Block& block = blocks_[place.block];
    platform::BinaryReader in(std::span<const std::uint8_t>(block.bytes.get() + place.offset, block.size - place.offset));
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
    filling_ = kNoBlock;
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
