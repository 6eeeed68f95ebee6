#include "platform/src/json/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <span>
#include <system_error>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/src/json/number_text.h"
#include "platform/src/json/string_bytes.h"
#include "platform/src/json/widened_float_digits.h"
#include "platform/src/json/widened_float_lanes.h"

namespace rerazuder::platform::json {

namespace {

// Lays out a number's shortest significant digits (`digits`, no leading
// zero unless the number is zero) with the decimal exponent of the first:
// plain notation when the exponent lies in [plain_min, plain_max], else
// scientific without exponent padding. The end of what was written; at most
// json_number_room bytes.
char* lay_out(char* out, bool negative, const char* digits, std::size_t digit_count, int exponent, int plain_min,
              int plain_max) {
    if (negative) *out++ = '-';
    const auto put = [&](const char* from, std::size_t count) {
        std::memcpy(out, from, count);
        out += count;
    };
    const auto zeros = [&](std::size_t count) {
        std::memset(out, '0', count);
        out += count;
    };
    if (exponent >= plain_min && exponent <= plain_max) {
        if (exponent < 0) {
            put("0.", 2);
            zeros(static_cast<std::size_t>(-exponent - 1));
            put(digits, digit_count);
        } else if (digit_count <= static_cast<std::size_t>(exponent) + 1) {
            put(digits, digit_count);
            zeros(static_cast<std::size_t>(exponent) + 1 - digit_count);
            put(".0", 2);
        } else {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            put(digits, whole);
            *out++ = '.';
            put(digits + whole, digit_count - whole);
        }
        return out;
    }
    *out++ = digits[0];
    if (digit_count > 1) {
        *out++ = '.';
        put(digits + 1, digit_count - 1);
    }
    *out++ = 'e';
    if (exponent < 0) {
        *out++ = '-';
        exponent = -exponent;
    } else {
        *out++ = '+';
    }
    return std::to_chars(out, out + 8, exponent).ptr;
}

// "00" to "99", two characters each.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The eight digits of `value` (below 10^8), leading zeros included.
void eight_digits(char* out, uint32_t value) {
    const uint32_t high = value / 10000;
    const uint32_t low = value % 10000;
    std::memcpy(out, &kDigitPairs[2 * (high / 100)], 2);
    std::memcpy(out + 2, &kDigitPairs[2 * (high % 100)], 2);
    std::memcpy(out + 4, &kDigitPairs[2 * (low / 100)], 2);
    std::memcpy(out + 6, &kDigitPairs[2 * (low % 100)], 2);
}

// The decimal digits of `value` (positive, below 10^17) at `out`, which has
// room for 17; their count. The three parts are independent of each other,
// so their divisions overlap where one digit pair after another would wait
// on the division before.
std::size_t significand_digits(char* out, uint64_t value) {
    char all[24];
    all[7] = static_cast<char>('0' + value / 10000000000000000ULL);
    eight_digits(all + 8, static_cast<uint32_t>(value / 100000000 % 100000000));
    eight_digits(all + 16, static_cast<uint32_t>(value % 100000000));
    std::size_t first = 7;
    while (first < 23 && all[first] == '0') ++first;
    std::memcpy(out, all + first, 24 - first);
    return 24 - first;
}

// The eight decimal digits of `value` (below 10^8) as ASCII bytes, the
// first digit in the lowest byte: the digit pairs and then the digits are
// split off in all lanes of one word at once (the multipliers divide
// exactly at these sizes, and no lane spills into the next).
[[gnu::always_inline]] inline uint64_t eight_digit_bytes(uint32_t value) {
    const uint64_t halves = (value / 10000) | (static_cast<uint64_t>(value % 10000) << 32);
    const uint64_t hundreds = ((halves * 5243) >> 19) & 0x0000007F0000007FULL;
    const uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
    return (tens | ((pairs - tens * 10) << 8)) + 0x3030303030303030ULL;
}

#if defined(__SSE2__)
// The four decimal digits of each of two numbers below 10^4, each given
// four times times four in 16-bit lanes ([x, x, x, x, y, y, y, y] * 4), as
// 16-bit lanes, first digit first: x / 1000, x / 100, x / 10 and x found
// at once by multiplying high halves, then each less ten times the one
// before.
[[gnu::always_inline]] inline __m128i four_digit_lanes(__m128i quads) {
    const __m128i divide = _mm_setr_epi16(8389, 5243, 13108, static_cast<short>(32768), 8389, 5243, 13108,
                                          static_cast<short>(32768));
    const __m128i shift = _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, static_cast<short>(1 << 15), 1 << 7, 1 << 11,
                                         1 << 13, static_cast<short>(1 << 15));
    const __m128i prefixes = _mm_mulhi_epu16(_mm_mulhi_epu16(quads, divide), shift);
    const __m128i tens = _mm_slli_epi64(_mm_mullo_epi16(prefixes, _mm_set1_epi16(10)), 16);
    return _mm_sub_epi16(prefixes, tens);
}
#endif

// The sixteen decimal digits of `value` (below 10^16) as ASCII bytes, the
// first digit in the lowest byte: with SSE2 all four groups of four digits
// in two registers at once, else as two groups of eight.
[[gnu::always_inline]] inline unsigned __int128 sixteen_digit_bytes(uint64_t value) {
    const uint64_t high = value / 100000000;
    const uint64_t low = value % 100000000;
#if defined(__SSE2__)
    const __m128i both = _mm_set_epi64x(static_cast<long long>(low), static_cast<long long>(high));
    // Each half by 10^4 (exact below 10^8), in the low 32 bits of its lane.
    const __m128i upper = _mm_srli_epi64(_mm_mul_epu32(both, _mm_set1_epi32(static_cast<int>(0xD1B71759))), 45);
    const __m128i lower = _mm_sub_epi32(both, _mm_mul_epu32(upper, _mm_set1_epi32(10000)));
    const __m128i quads = _mm_slli_epi32(_mm_or_si128(upper, _mm_slli_epi64(lower, 16)), 2);
    const __m128i first_half = _mm_unpacklo_epi16(quads, quads);
    const __m128i second_half = _mm_unpackhi_epi16(quads, quads);
    const __m128i first = four_digit_lanes(_mm_unpacklo_epi32(first_half, first_half));
    const __m128i second = four_digit_lanes(_mm_unpacklo_epi32(second_half, second_half));
    const __m128i digits = _mm_add_epi8(_mm_packus_epi16(first, second), _mm_set1_epi8('0'));
    unsigned __int128 out;
    std::memcpy(&out, &digits, sizeof out);
    return out;
#else
    return eight_digit_bytes(static_cast<uint32_t>(high)) |
           (static_cast<unsigned __int128>(eight_digit_bytes(static_cast<uint32_t>(low))) << 64);
#endif
}

void store_bytes(char* out, unsigned __int128 bytes) { std::memcpy(out, &bytes, sizeof bytes); }
void store_bytes(char* out, uint64_t bytes) { std::memcpy(out, &bytes, sizeof bytes); }

constexpr auto kPowersOfTen = [] {
    std::array<uint64_t, 18> powers{};
    uint64_t power = 1;
    for (auto& p : powers) {
        p = power;
        power *= 10;
    }
    return powers;
}();

// The plain layouts of lay_out that numbers of everyday magnitude take (a
// leading "0." or digits on both sides of the point) for the shortest
// digits `significand` (below 10^17) with the decimal exponent of the
// first, written from registers in stores of fixed size at `out`, which has
// json_number_room bytes: a row of embeddings writes hundreds of numbers,
// and digits stored a pair at a time and read back by the count stall each
// read on the stores before it. nullptr, with nothing written, for a number
// that takes another layout.
char* lay_out_plain(char* out, bool negative, uint64_t significand, int exponent, std::size_t count) {
    const bool fraction = exponent >= 0;
    if (exponent < -5 || exponent > 15 || (fraction && count <= static_cast<std::size_t>(exponent) + 1)) return nullptr;
    const uint64_t rest = significand % kPowersOfTen[16];
    const unsigned __int128 sixteen = sixteen_digit_bytes(rest);
    char* at = out;
    if (negative) *at++ = '-';
    // Digits before the point, when there is one.
    std::size_t whole = fraction ? static_cast<std::size_t>(exponent) + 1 : 0;
    if (!fraction) {
        std::memcpy(at, "0.00000", 8);
        at += 1 - exponent;
    }
    std::size_t left = count;
    if (left == 17) {
        *at++ = static_cast<char>('0' + significand / kPowersOfTen[16]);
        --left;
        if (fraction) --whole;
    }
    const unsigned __int128 digits = sixteen >> (8 * (16 - left));
    store_bytes(at, digits);
    if (!fraction) return at + left;
    at[whole] = '.';
    const unsigned __int128 after = digits >> (8 * whole);
    if (left - whole <= 8) {
        store_bytes(at + whole + 1, static_cast<uint64_t>(after));
    } else {
        store_bytes(at + whole + 1, after);
    }
    return at + left + 1;
}

// The count of decimal digits of `value` (positive, below 10^17), without
// a loop whose end depends on the digits: one guess from the bit length,
// one comparison.
std::size_t digit_count(uint64_t value) {
    const auto guess = static_cast<std::size_t>(((64 - std::countl_zero(value)) * 1233) >> 12);
    return guess + 1 - static_cast<std::size_t>(value < kPowersOfTen[guess]);
}

// The text of a widened float below one in magnitude and not below 10^-5
// ("0.", up to four zeros, the digits), an embedding's usual component,
// from its digits kept whole (the first at exponent `first`, a 1 before
// `lead` when there are eighteen, then sixteen as bytes): stored from
// registers in stores of fixed size after a fixed run of zeros, the count
// of digits and of zeros only moving the write position.
[[gnu::always_inline]] inline char* put_widened_fraction(char* out, bool negative, int first, bool eighteen,
                                                        uint64_t lead, unsigned __int128 sixteen, int dropped) {
    *out = '-';
    char* at = out + static_cast<std::size_t>(negative);
    std::memcpy(at, "0.00000", 8);
    at += 1 - first;
    *at = '1';
    at += static_cast<std::size_t>(eighteen);
    *at = static_cast<char>('0' + lead);
    store_bytes(at + 1, sixteen);
    return at + 17 - dropped;
}

// The exponent of the first of `found`'s digits, and whether it takes
// put_widened_fraction's layout.
[[gnu::always_inline]] inline int first_digit_exponent(const WidenedDigits& found, bool eighteen) {
    return 16 + static_cast<int>(eighteen) - found.scale;
}
[[gnu::always_inline]] inline bool is_widened_fraction(int first) { return first >= -5 && first <= -1; }

// put_widened_fraction's text of `found`, its digits worked out here;
// nullptr, with `out` untouched, for a number of another layout.
[[gnu::always_inline]] inline char* lay_out_widened_fraction(char* out, bool negative, const WidenedDigits& found) {
    const bool eighteen = found.digits >= widened_float::kTenTo17;
    const int first = first_digit_exponent(found, eighteen);
    if (!is_widened_fraction(first)) return nullptr;
    // Eighteen digits are a 1 and seventeen more, the last of them dropped.
    const uint64_t below_top = found.digits - (widened_float::kTenTo17 & (0 - static_cast<uint64_t>(eighteen)));
    const uint64_t lead = below_top / widened_float::kTenTo16;
    return put_widened_fraction(out, negative, first, eighteen, lead,
                                sixteen_digit_bytes(below_top - lead * widened_float::kTenTo16), found.dropped);
}

// Lays out shortest digits given by std::to_chars in scientific form
// ("d[.ddd]e±XX") at `out`, as lay_out does.
char* write_shortest(char* out, std::string_view scientific, int plain_min, int plain_max) {
    std::size_t i = 0;
    const bool negative = scientific[0] == '-';
    if (negative) i = 1;
    const std::size_t e_pos = scientific.find('e');
    // At most 17 significant digits: kept on the stack, no allocation per number.
    char digit_buffer[32];
    std::size_t digit_count = 0;
    for (; i < e_pos && digit_count < sizeof digit_buffer; ++i) {
        if (scientific[i] != '.') digit_buffer[digit_count++] = scientific[i];
    }
    std::size_t exponent_start = e_pos + 1;
    if (scientific[exponent_start] == '+') ++exponent_start;
    int exponent = 0;
    std::from_chars(scientific.data() + exponent_start, scientific.data() + scientific.size(), exponent);
    return lay_out(out, negative, digit_buffer, digit_count, exponent, plain_min, plain_max);
}

constexpr char hex_digits[] = "0123456789abcdef";

// The escape of a byte, or nullptr when it is written as it is.
const char* short_escape(unsigned char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: return nullptr;
    }
}

}  // namespace

void write_json_u64(std::string& out, std::uint64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void write_json_i64(std::string& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void write_json_i128(std::string& out, __int128 value) {
    // Built from the magnitude so that the most negative value needs no negation overflow.
    unsigned __int128 magnitude = value < 0 ? -static_cast<unsigned __int128>(value)
                                            : static_cast<unsigned __int128>(value);
    char buffer[48];
    char* end = buffer + sizeof buffer;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    out.append(p, end);
}

namespace {

// The shortest digits that read back as a finite non-zero `value`,
// nearest of equals (as std::to_chars gives them), found without a text to
// take apart: rows of embeddings write hundreds of numbers each.
ShortestDigits shortest_digits(double value) {
    const auto decimal = fmt::detail::dragonbox::to_decimal(std::fabs(value));
    return ShortestDigits{decimal.significand, decimal.exponent};
}

// The text of a finite non-zero `value` from its shortest digits.
char* lay_out_digits(char* out, double value, ShortestDigits shortest) {
    const std::size_t count = digit_count(shortest.significand);
    const int exponent = shortest.exponent + static_cast<int>(count) - 1;
    if (char* end = lay_out_plain(out, std::signbit(value), shortest.significand, exponent, count)) return end;
    char digits[24];
    significand_digits(digits, shortest.significand);
    return lay_out(out, std::signbit(value), digits, count, exponent, -5, 15);
}

}  // namespace

char* write_json_number_at(char* out, double value) {
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    if (value == 0.0) return lay_out(out, std::signbit(value), "0", 1, 0, -5, 15);
    return lay_out_digits(out, value, shortest_digits(value));
}

#if defined(RERAZUDER_WIDENED_FLOAT_LANES)
bool widened_float_lanes_run_here() {
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return supported;
}
#endif

namespace {

// The text of the float in `lane` of `lanes`.
[[gnu::always_inline]] inline char* lay_out_lane(char* out, float value, const WidenedLanes& lanes, std::size_t lane) {
    if ((lanes.taken >> lane & 1) == 0) return write_json_number_at(out, static_cast<double>(value));
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const WidenedDigits found{
        lanes.digits[lane], static_cast<int>(lanes.dropped[lane]),
        widened_float::kBinades[((bits >> 23) & 0xFF) - static_cast<uint32_t>(127 + widened_float::kLowestBinade)].scale};
    const bool eighteen = found.digits >= widened_float::kTenTo17;
    const int first = first_digit_exponent(found, eighteen);
    if (!is_widened_fraction(first)) [[unlikely]] {
        return lay_out_digits(out, static_cast<double>(value), shortest_of(found));
    }
    return put_widened_fraction(out, (bits >> 31) != 0, first, eighteen, lanes.lead[lane],
                                lanes.high[lane] | static_cast<unsigned __int128>(lanes.low[lane]) << 64,
                                found.dropped);
}

}  // namespace

char* write_json_float_list_at(char* out, std::span<const float> values) {
    std::size_t i = 0;
#if defined(RERAZUDER_WIDENED_FLOAT_LANES)
    // Eight at a time where the lanes run, the rest one at a time.
    if (values.size() >= 8 && widened_float_lanes_run_here()) {
        WidenedLanes lanes;
        for (; i + 8 <= values.size(); i += 8) {
            widened_float_lanes(values.data() + i, lanes);
            for (std::size_t lane = 0; lane < 8; ++lane) {
                *out = ',';
                out += static_cast<std::size_t>(i + lane != 0);
                out = lay_out_lane(out, values[i + lane], lanes, lane);
            }
        }
    }
#endif
    for (; i < values.size(); ++i) {
        // The comma stored whatever comes, and passed over before the first.
        *out = ',';
        out += static_cast<std::size_t>(i != 0);
        const float value = values[i];
        WidenedDigits found;
        if (widened_float_digits(value, found)) [[likely]] {
            if (char* end = lay_out_widened_fraction(out, std::signbit(value), found)) [[likely]] {
                out = end;
                continue;
            }
            out = lay_out_digits(out, static_cast<double>(value), shortest_of(found));
            continue;
        }
        out = write_json_number_at(out, static_cast<double>(value));
    }
    return out;
}

void write_json_number(std::string& out, double value) {
    char buffer[json_number_room];
    out.append(buffer, write_json_number_at(buffer, value));
}

void write_json_float32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    char laid_out[json_number_room];
    out.append(laid_out, write_shortest(laid_out, std::string_view(buffer, result.ptr), -6, 12));
}

void write_json_number(std::string& out, const JsonNumber& value) {
    switch (value.kind()) {
        case JsonNumber::Kind::unsigned_int:
            write_json_u64(out, value.unsigned_value());
            return;
        case JsonNumber::Kind::negative_int:
            write_json_i64(out, value.negative_value());
            return;
        case JsonNumber::Kind::floating:
            write_json_number(out, value.float_value());
            return;
    }
}

void write_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* run = text.data();
    const char* const end = run + text.size();
    for (;;) {
        // The run of bytes written as they are, in one piece.
        const char* next = run;
        while (next != end && string_byte(*next) != StringByte::escaped) ++next;
        out.append(run, static_cast<std::size_t>(next - run));
        if (next == end) break;
        const auto c = static_cast<unsigned char>(*next);
        if (const char* escape = short_escape(c)) {
            out.append(escape);
        } else {
            out.append("\\u00");
            out.push_back(hex_digits[c >> 4]);
            out.push_back(hex_digits[c & 0xF]);
        }
        run = next + 1;
    }
    out.push_back('"');
}

namespace {

JsonValue int128_tree_value(__int128 value) {
    if (value >= 0 && value <= static_cast<__int128>(UINT64_MAX)) return JsonValue(static_cast<std::uint64_t>(value));
    if (value < 0 && value >= static_cast<__int128>(INT64_MIN)) return JsonValue(static_cast<std::int64_t>(value));
    return JsonValue(static_cast<double>(value));
}

}  // namespace

JsonValue& JsonTreeBuilder::place(JsonValue value) {
    if (open_.empty()) return root_ = std::move(value);
    JsonValue& parent = *open_.back();
    if (JsonArray* array = parent.as_array()) {
        array->push_back(std::move(value));
        return array->back();
    }
    JsonObject& object = *parent.as_object();
    // A new key's member is the last one; only a repeated key is looked up.
    if (object.insert(key_, std::move(value))) return object.value_at(object.size() - 1);
    return *object.find(key_);
}

void JsonTreeBuilder::open(JsonValue container) { open_.push_back(&place(std::move(container))); }

void JsonTreeBuilder::close() { open_.pop_back(); }

void JsonTreeBuilder::add(JsonValue value) { place(std::move(value)); }

tl::expected<std::size_t, IoError> StateByteBuffer::write(std::string_view bytes) {
    const std::uint64_t room = UINT64_MAX - offered_total_;
    offered_total_ += bytes.size() < room ? bytes.size() : room;
    // Once a piece was refused the total stays past the cap, so every later
    // piece is refused too: the text never resumes after a gap.
    if (offered_total_ > kCapBytes) {
        return tl::unexpected(IoError::with_kind(IoErrorKind::Other, "external state byte limit exceeded"));
    }
    bytes_.append(bytes);
    return bytes.size();
}

void JsonWriter::flush_to_sink() {
    std::string_view rest(staged_);
    while (!sink_error_ && !rest.empty()) {
        auto accepted = sink_->write(rest);
        if (!accepted) {
            sink_error_ = std::move(accepted.error());
        } else if (*accepted == 0) {
            sink_error_ = IoError::with_kind(IoErrorKind::WriteZero, "failed to write whole buffer");
        } else {
            rest.remove_prefix(*accepted < rest.size() ? *accepted : rest.size());
        }
    }
    staged_.clear();
}

tl::expected<void, IoError> JsonWriter::sink_status() const {
    if (sink_error_) return tl::unexpected(*sink_error_);
    return {};
}

void JsonWriter::newline_and_indent() {
    out_->push_back('\n');
    for (std::size_t i = 0; i < depth_; ++i) out_->append(indent_unit_);
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_members_.empty()) return;
    if (has_members_.back()) out_->push_back(',');
    has_members_.back() = true;
    if (pretty_) newline_and_indent();
}

void JsonWriter::key(std::string_view name) {
    if (tree_ != nullptr) return tree_->key(name);
    if (has_members_.back()) out_->push_back(',');
    has_members_.back() = true;
    if (pretty_) newline_and_indent();
    write_json_string(*out_, name);
    out_->append(pretty_ ? ": " : ":");
    after_key_ = true;
    flush();
}

void JsonWriter::begin_object() {
    if (tree_ != nullptr) return tree_->open(JsonObject());
    before_value();
    out_->push_back('{');
    has_members_.push_back(false);
    ++depth_;
    flush();
}

void JsonWriter::end_object() {
    if (tree_ != nullptr) return tree_->close();
    --depth_;
    if (pretty_ && has_members_.back()) newline_and_indent();
    has_members_.pop_back();
    out_->push_back('}');
    flush();
}

void JsonWriter::begin_array() {
    if (tree_ != nullptr) return tree_->open(JsonArray());
    before_value();
    out_->push_back('[');
    has_members_.push_back(false);
    ++depth_;
    flush();
}

void JsonWriter::end_array() {
    if (tree_ != nullptr) return tree_->close();
    --depth_;
    if (pretty_ && has_members_.back()) newline_and_indent();
    has_members_.pop_back();
    out_->push_back(']');
    flush();
}

void JsonWriter::null() {
    if (tree_ != nullptr) return tree_->add(JsonValue());
    before_value();
    out_->append("null");
    flush();
}

void JsonWriter::boolean(bool value) {
    if (tree_ != nullptr) return tree_->add(JsonValue(value));
    before_value();
    out_->append(value ? "true" : "false");
    flush();
}

void JsonWriter::number(double value) {
    if (tree_ != nullptr) return tree_->add(JsonValue(value));
    before_value();
    write_json_number(*out_, value);
    flush();
}

void JsonWriter::float32(float value) {
    if (tree_ != nullptr) return tree_->add(JsonValue(static_cast<double>(value)));
    before_value();
    write_json_float32(*out_, value);
    flush();
}

void JsonWriter::int128(__int128 value) {
    if (tree_ != nullptr) return tree_->add(int128_tree_value(value));
    before_value();
    write_json_i128(*out_, value);
    flush();
}

void JsonWriter::string(std::string_view text) {
    if (tree_ != nullptr) return tree_->add(JsonValue(text));
    before_value();
    write_json_string(*out_, text);
    flush();
}

void JsonWriter::value(const JsonValue& value) {
    if (tree_ != nullptr) return tree_->add(value);
    switch (value.kind()) {
        case JsonKind::null:
            null();
            return;
        case JsonKind::boolean:
            boolean(*value.as_bool());
            return;
        case JsonKind::number: {
            before_value();
            write_json_number(*out_, *value.as_number());
            flush();
            return;
        }
        case JsonKind::string:
            string(*value.as_string());
            return;
        case JsonKind::array:
            begin_array();
            for (const JsonValue& item : *value.as_array()) this->value(item);
            end_array();
            return;
        case JsonKind::object:
            begin_object();
            for (const JsonMember& member : *value.as_object()) {
                key(member.key);
                this->value(member.value);
            }
            end_object();
            return;
    }
}

void write_json(std::string& out, const JsonValue& value) {
    // A scalar is written as the writer would write it, without its
    // bookkeeping of open levels (a row's values, one call each).
    switch (value.kind()) {
        case JsonKind::null:
            out.append("null");
            return;
        case JsonKind::boolean:
            out.append(*value.as_bool() ? "true" : "false");
            return;
        case JsonKind::number:
            write_json_number(out, *value.as_number());
            return;
        case JsonKind::string:
            write_json_string(out, *value.as_string());
            return;
        case JsonKind::array:
        case JsonKind::object:
            break;
    }
    JsonWriter writer(out);
    writer.value(value);
}

std::string to_json_string(const JsonValue& value) {
    std::string out;
    out.reserve(128);
    write_json(out, value);
    return out;
}

tl::expected<void, IoError> write_json(JsonByteSink& sink, const JsonValue& value) {
    JsonWriter writer(sink);
    writer.value(value);
    return writer.sink_status();
}

std::string to_json_pretty_string(const JsonValue& value, std::string_view indent_unit) {
    std::string out;
    out.reserve(128);
    JsonWriter writer(out, indent_unit);
    writer.value(value);
    return out;
}

}  // namespace rerazuder::platform::json
