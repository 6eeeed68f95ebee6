#include "kit-python/src/row_texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kit-python/src/conversions.h"
#include "platform/include/json.h"
#include "platform/include/json_number_text.h"

namespace rerazuder::kitpy {

namespace json = platform::json;

namespace {

// The bytes a compact source is looked at in at once.
constexpr std::size_t compact_block = 16;

// The text of a row written into a string through a write position of its
// own: the string is grown ahead of the writes (to room for a whole scalar
// at a time) and each byte stored in place; the text ends at end(), and
// what the string holds past it is room, not text. Whatever the fast writes
// do not cover (a string that needs escapes, a float, a nested value) goes
// through the writer's own functions on the string cut to the position,
// which then moves on past it. Whether a byte above 0x7F was written is
// noted as the bytes are looked at anyway.
class RowText {
public:
    // Room for a short row at once. Not the string's whole capacity: each
    // byte taken is cleared first, and one long row must not make every
    // row after it clear that much.
    RowText(std::string& out, std::size_t at) : out_(out), used_(at) {
        if (out_.size() - used_ < first_room) out_.resize(used_ + first_room);
    }
    RowText(const RowText&) = delete;
    RowText& operator=(const RowText&) = delete;

    std::size_t end() const { return used_; }
    bool ascii() const { return ascii_; }
    void note_ascii(bool ascii) { ascii_ = ascii_ && ascii; }

    void put(char c) { *room(1) = c; ++used_; }

    void put(std::string_view bytes) {
        copy(room(bytes.size()), bytes);
        used_ += bytes.size();
    }

    void put_u64(std::uint64_t value) {
        char* at = room(max_integer_digits);
        // The same digits in 32-bit arithmetic where they fit (most keys and counts).
        const char* end = value <= UINT32_MAX
                              ? std::to_chars(at, at + max_integer_digits, static_cast<std::uint32_t>(value)).ptr
                              : std::to_chars(at, at + max_integer_digits, value).ptr;
        used_ += static_cast<std::size_t>(end - at);
    }

    void put_double(double value) {
        char* at = room(json::json_number_room);
        used_ += static_cast<std::size_t>(json::write_json_number_at(at, value) - at);
    }

    void put_i64(std::int64_t value) {
        char* at = room(max_integer_digits);
        used_ += static_cast<std::size_t>(std::to_chars(at, at + max_integer_digits, value).ptr - at);
    }

    // A string in quotes, copied as it is when no byte of it needs an escape.
    void put_string(std::string_view text) {
        const Bytes seen = look_at(text);
        if (seen.escaped) {
            const std::size_t from = used_;
            json::write_json_string(cut(), text);
            resume(from);
            return;
        }
        note_ascii(!seen.non_ascii);
        char* const at = room(text.size() + 2);
        at[0] = '"';
        copy(at + 1, text);
        at[text.size() + 1] = '"';
        used_ += text.size() + 2;
    }

    // Components as embedding_to_json shows them: a non-finite one null.
    // The room for all of them is made at once.
    void put_components(std::span<const float> values) {
        char* const at = room(json::json_float_list_room(values.size()) + 2);
        *at = '[';
        char* const end = json::write_json_float_list_at(at + 1, values);
        *end = ']';
        used_ += static_cast<std::size_t>(end + 1 - at);
    }

    void put_value(const json::JsonValue& value) {
        switch (value.kind()) {
            case json::JsonKind::null:
                put("null");
                return;
            case json::JsonKind::boolean:
                put(*value.as_bool() ? std::string_view("true") : std::string_view("false"));
                return;
            case json::JsonKind::number: {
                const json::JsonNumber& number = *value.as_number();
                if (number.kind() == json::JsonNumber::Kind::unsigned_int) {
                    put_u64(number.unsigned_value());
                    return;
                }
                if (number.kind() == json::JsonNumber::Kind::negative_int) {
                    put_i64(number.negative_value());
                    return;
                }
                put_double(number.float_value());
                return;
            }
            case json::JsonKind::string:
                put_string(*value.as_string());
                return;
            case json::JsonKind::array: {
                // An embedding's numbers, the bulk of a row that has one,
                // are written in place as each item is.
                // A fraction item takes its comma and digits in one room
                // check, without the way round every kind of value.
                const json::JsonArray& items = *value.as_array();
                put('[');
                bool first = true;
                for (const json::JsonValue& item : items) {
                    const json::JsonNumber* number = item.as_number();
                    if (number != nullptr && number->kind() == json::JsonNumber::Kind::floating) {
                        char* const at = room(json::json_number_room + 1);
                        *at = ',';
                        char* const digits = at + static_cast<std::size_t>(!first);
                        used_ += static_cast<std::size_t>(json::write_json_number_at(digits, number->float_value()) - at);
                    } else {
                        if (!first) put(',');
                        put_value(item);
                    }
                    first = false;
                }
                put(']');
                return;
            }
            case json::JsonKind::object:
                break;
        }
        const std::size_t from = used_;
        json::write_json(cut(), value);
        resume(from);
    }

private:
    // Enough for a row of a few short columns.
    static constexpr std::size_t first_room = 64;
    // Digits of any 64-bit integer, its sign included.
    static constexpr std::size_t max_integer_digits = 20;

    // What the bytes of a string are to JSON, as a whole.
    struct Bytes {
        bool escaped = false;
        bool non_ascii = false;
    };

    // The bytes looked at a word of eight at a time (the last word
    // overlapping the one before when the string is not a multiple of eight
    // long, two overlapping halves when it is shorter than a word), the
    // writer's table for a string of fewer than four. Each byte's low seven
    // bits plus 0x60 (or, with a quote's or a backslash's bits taken away,
    // plus 0x7F) stay below 0x80, and do not carry into the next byte, only
    // when it is a control (a quote, a backslash); a byte above 0x7F is
    // told apart by its own top bit.
    static Bytes look_at(std::string_view text) {
        const char* const from = text.data();
        const std::size_t count = text.size();
        if (count < 4) {
            Bytes seen;
            for (const char c : text) {
                const json::StringByte kind = json::string_byte(c);
                seen.escaped = seen.escaped || kind == json::StringByte::escaped;
                seen.non_ascii = seen.non_ascii || kind == json::StringByte::non_ascii;
            }
            return seen;
        }
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t lows = ones * 0x7F;
        std::uint64_t escaped = 0;
        std::uint64_t any = 0;
        const auto look = [&](std::uint64_t word) {
            const std::uint64_t low = word & lows;
            const std::uint64_t kept =
                (low + ones * 0x60) & ((low ^ (ones * '"')) + lows) & ((low ^ (ones * '\\')) + lows);
            escaped |= ~(kept | word);
            any |= word;
        };
        if (count < 8) {
            std::uint32_t first;
            std::uint32_t last;
            std::memcpy(&first, from, sizeof first);
            std::memcpy(&last, from + count - 4, sizeof last);
            look(first | static_cast<std::uint64_t>(last) << 32);
        } else {
            std::uint64_t word;
            for (std::size_t at = 0; at + 8 < count; at += 8) {
                std::memcpy(&word, from + at, sizeof word);
                look(word);
            }
            std::memcpy(&word, from + count - 8, sizeof word);
            look(word);
        }
        constexpr std::uint64_t tops = ones * 0x80;
        return Bytes{(escaped & tops) != 0, (any & tops) != 0};
    }

    // `bytes` stored at `to`. A row's keys and short values are a few bytes:
    // those are stored as two loads and stores a side (overlapping when
    // shorter than two words) in place, without a call.
    static void copy(char* to, std::string_view bytes) {
        const char* const from = bytes.data();
        const std::size_t count = bytes.size();
        const auto move = [&]<class Word>(std::size_t at) {
            Word word;
            std::memcpy(&word, from + at, sizeof word);
            std::memcpy(to + at, &word, sizeof word);
        };
        if (count > 16) {
            std::memcpy(to, from, count);
        } else if (count >= 8) {
            move.operator()<std::uint64_t>(0);
            move.operator()<std::uint64_t>(count - 8);
        } else if (count >= 4) {
            move.operator()<std::uint32_t>(0);
            move.operator()<std::uint32_t>(count - 4);
        } else {
            for (std::size_t at = 0; at < count; ++at) to[at] = from[at];
        }
    }

    // At least `count` bytes writable at the write position. The check is
    // made where each piece is written; the growth, which a row's first room
    // mostly spares, is a call of its own.
    [[gnu::always_inline]] char* room(std::size_t count) {
        if (out_.size() - used_ < count) [[unlikely]] grow(count);
        return out_.data() + used_;
    }

    [[gnu::noinline]] void grow(std::size_t count) { out_.resize(std::max(used_ + count, out_.size() * 2)); }

    // The string as written so far, for the writer to append to.
    std::string& cut() {
        out_.resize(used_);
        return out_;
    }

    // On past what the writer appended from `from` on, which it wrote
    // without telling whether it is all ASCII.
    void resume(std::size_t from) {
        used_ = out_.size();
        note_ascii(all_ascii(std::string_view(out_).substr(from)));
    }

    std::string& out_;
    std::size_t used_;
    bool ascii_ = true;
};

// The key of the row's member at position `at` with the brace or comma
// before it and its colon; a kept key carries those with it.
void put_key(RowText& text, WrittenKeys* keys, std::size_t at, std::string_view key) {
    const char before = at == 0 ? '{' : ',';
    if (keys == nullptr) {
        text.put(before);
        text.put_string(key);
        text.put(':');
        return;
    }
    if (at == keys->at.size()) keys->at.emplace_back();
    auto& [name, written] = keys->at[at];
    if (name.size() != key.size() || !same_bytes(name.data(), key.data(), name.size()) || written.empty()) {
        name = key;
        written.assign(1, before);
        json::write_json_string(written, key);
        written.push_back(':');
        keys->ascii = keys->ascii && all_ascii(written);
    }
    text.put(written);
}

// A row's closing brace after `members` members.
void put_row_end(RowText& text, std::size_t members) {
    if (members == 0) text.put('{');
    text.put('}');
}

// The writer's compact layout, without its bookkeeping of open levels for
// the one level a row has.
void write_row(RowText& text, const json::JsonObject& row, WrittenKeys* keys) {
    std::size_t at = 0;
    for (const json::JsonMember& member : row) {
        put_key(text, keys, at, member.key);
        text.put_value(member.value);
        ++at;
    }
    put_row_end(text, at);
}

// A compact source's bytes from `at` to `end` written to `out` without its
// whitespace between tokens; the end of what was written. A string of such
// a text has no escape: its closing quote is the next one, and every byte
// up to it is kept. Outside strings, a byte at or below the space is
// whitespace.
char* compact_bytes(const char* at, const char* const end, char* out) {
    while (at != end) {
        const char c = *at++;
        if (c == '"') {
            *out++ = c;
            while (at != end && *at != '"') *out++ = *at++;
            if (at != end) *out++ = *at++;
        } else if (static_cast<unsigned char>(c) > ' ') {
            *out++ = c;
        }
    }
    return out;
}

#if defined(__x86_64__)
// For each set of kept bytes of eight (bit i for byte i), the shuffle that
// gathers them to the front in order.
constexpr std::array<std::array<std::uint8_t, 8>, 256> gathers = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (std::size_t kept = 0; kept < 256; ++kept) {
        std::size_t to = 0;
        for (std::uint8_t from = 0; from < 8; ++from) {
            if ((kept >> from & 1) != 0) table[kept][to++] = from;
        }
        for (; to < 8; ++to) table[kept][to] = 0x80;
    }
    return table;
}();

// compact_bytes sixteen bytes at a time: which bytes are quotes and which
// at or below the space is seen for all at once, whether each is inside a
// string by the running parity of the quotes before it, and the kept ones
// gathered to the front of each half by a shuffle. Each half's store is
// eight bytes whatever it keeps: `out` has room for a block past the end.
// The last, short block is read from a copy padded with zero bytes, which
// fall outside the row's closing brace and so are dropped.
__attribute__((target("ssse3,popcnt"))) char* compact_blocks(const char* at, const char* const end, char* out) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i space = _mm_set1_epi8(' ');
    // All ones while the block begins inside a string.
    unsigned carried = 0;
    while (at != end) {
        __m128i block;
        const auto left = static_cast<std::size_t>(end - at);
        if (left >= compact_block) {
            block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            at += compact_block;
        } else {
            alignas(16) char tail[compact_block] = {};
            std::memcpy(tail, at, left);
            block = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            at = end;
        }
        const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote)));
        const auto blanks =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, space), block)));
        // Bit i: the parity of the quotes up to byte i, an opening quote and
        // a string's bytes set, its closing quote clear.
        unsigned inside = quotes;
        inside ^= inside << 1;
        inside ^= inside << 2;
        inside ^= inside << 4;
        inside ^= inside << 8;
        inside = (inside ^ carried) & 0xFFFF;
        carried = (inside & 0x8000) != 0 ? 0xFFFF : 0;
        const unsigned kept = (~blanks | inside) & 0xFFFF;
        const unsigned low = kept & 0xFF;
        const unsigned high = kept >> 8;
        const __m128i low_gather = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gathers[low].data()));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(block, low_gather));
        out += __builtin_popcount(low);
        const __m128i high_gather = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gathers[high].data()));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(_mm_srli_si128(block, 8), high_gather));
        out += __builtin_popcount(high);
    }
    return out;
}
#endif

}  // namespace

void append_row_json(std::string& out, const json::JsonObject& row, WrittenKeys* keys) {
    RowText text(out, out.size());
    write_row(text, row, keys);
    out.resize(text.end());
}

std::string_view RowTextWriter::write(const json::JsonObject& row) {
    RowText text(buffer_, 0);
    write_row(text, row, &keys_);
    // The kept keys are told of once, not at each row: a key not in this
    // row that was not ASCII only sends its text through the check.
    ascii_ = text.ascii() && keys_.ascii;
    return std::string_view(buffer_.data(), text.end());
}

Outcome RowTextWriter::str_of(const json::JsonObject& row) {
    const std::string_view text = write(row);
    return ascii_ ? py_ascii_str(text) : py_str(text);
}

namespace {

// The source's text without its whitespace written from the start of
// `buffer`, grown to room for the last block's whole store past the
// source's length; the text's length.
std::size_t compact_into(std::string& buffer, std::string_view source, Compaction compaction) {
    if (buffer.size() < source.size() + compact_block) buffer.resize(source.size() + compact_block);
    char* const start = buffer.data();
    const char* const end = source.data() + source.size();
#if defined(__x86_64__)
    char* const out = compaction == Compaction::blocks ? compact_blocks(source.data(), end, start)
                                                       : compact_bytes(source.data(), end, start);
#else
    static_cast<void>(compaction);
    char* const out = compact_bytes(source.data(), end, start);
#endif
    return static_cast<std::size_t>(out - start);
}

}  // namespace

bool compaction_runs_here(Compaction compaction) {
#if defined(__x86_64__)
    static const bool blocks = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return compaction == Compaction::bytes || blocks;
#else
    return compaction == Compaction::bytes;
#endif
}

std::string compacted_source(std::string_view source, Compaction compaction) {
    std::string buffer;
    buffer.resize(compact_into(buffer, source, compaction));
    return buffer;
}

Outcome RowTextWriter::compact_str_of(std::string_view source) {
    static const Compaction compaction =
        compaction_runs_here(Compaction::blocks) ? Compaction::blocks : Compaction::bytes;
    const std::size_t size = compact_into(buffer_, source, compaction);
    // Every byte of such a text is ASCII.
    return py_ascii_str(std::string_view(buffer_.data(), size));
}

void RowTextList::begin_row() {
    used_ = 0;
    members_ = 0;
    ascii_ = true;
}

void RowTextList::member(std::string_view name, json::JsonValue&& value) {
    RowText text(buffer_, used_);
    put_key(text, &keys_, members_++, name);
    text.put_value(value);
    used_ = text.end();
    ascii_ = ascii_ && text.ascii();
}

void RowTextList::components(std::string_view name, std::span<const float> values) {
    RowText text(buffer_, used_);
    put_key(text, &keys_, members_++, name);
    text.put_components(values);
    used_ = text.end();
    ascii_ = ascii_ && text.ascii();
}

void RowTextList::end_row() {
    RowText text(buffer_, used_);
    put_row_end(text, members_);
    if (failure_) return;
    if (!list_) {
        list_ = PyRef::steal(PyList_New(0));
        if (!list_) {
            failure_ = PyErr::fetch();
            return;
        }
    }
    const std::string_view row(buffer_.data(), text.end());
    // As RowTextWriter tells it: a kept key not ASCII sends every later text through the check.
    Outcome str = ascii_ && text.ascii() && keys_.ascii ? py_ascii_str(row) : py_str(row);
    if (!str) {
        failure_ = std::move(str.error());
        return;
    }
    if (PyList_Append(list_.get(), str->get()) != 0) failure_ = PyErr::fetch();
}

Outcome RowTextList::take() {
    if (failure_) return tl::unexpected(std::move(*failure_));
    if (!list_) list_ = PyRef::steal(PyList_New(0));
    if (!list_) return tl::unexpected(PyErr::fetch());
    return std::move(list_);
}

std::string row_to_json_string(const json::JsonObject& row) {
    std::string out;
    out.reserve(128);
    append_row_json(out, row);
    return out;
}

}  // namespace rerazuder::kitpy
