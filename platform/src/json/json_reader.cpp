#include "platform/src/json/json_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/src/json/object_list_reader.h"
#include "platform/src/json/plain_rows.h"
#include "platform/src/json/string_bytes.h"

namespace rerazuder::platform::json {

std::string JsonError::text() const {
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence starting at text[pos] (which is a
// non-ASCII byte), or 0 when it is malformed, overlong, a surrogate or beyond
// U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - pos < length) return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
    }
    return length;
}

// The members of the objects being read gather here before each object is
// made at its final size (one allocation instead of one per doubling). Kept
// per thread so that reading many small documents reuses one buffer; a
// reader takes it whole, so a second reader alive at once starts empty.
thread_local std::vector<JsonMember> kept_members;
// Larger buffers are let go after a read rather than held for good.
constexpr std::size_t kept_members_limit = 1024;
// The mark a checked list puts on the start of an object it found plain
// (read_plain_row); no text reaches that length.
constexpr std::size_t plain_object = std::size_t{1} << 63;
// Objects up to this many members have their keys checked pairwise.
constexpr std::size_t distinct_check_limit = 16;

// How an object's members reach it. Gathered: behind the reader, the
// object made at its final size at its close (any object of a tree). In
// place: each inserted as it is read, a scalar made straight into its
// member, the object growing from the room its caller made (the rows of a
// list, which mostly name as many columns as the row before). Checked:
// read as in place is, with nothing made (a list checked whole before its
// rows are read one at a time).
enum class Placement { gathered, in_place, checked };

// A member made where the vector stores it, its value by `make`.
template <class Make>
struct MadeMember {
    std::string_view key;
    Make make;
    operator JsonMember() const { return JsonMember{std::string(key), make()}; }
};
// Spelled out: clang before 17 deduces no aggregate's arguments by itself.
template <class Make>
MadeMember(std::string_view, Make) -> MadeMember<Make>;

class Parser {
public:
    explicit Parser(std::string_view text, std::size_t start = 0, std::size_t depth = 0,
                    SurrogateWording wording = SurrogateWording::tree)
        : text_(text), pos_(start), depth_(depth), wording_(wording), members_(std::move(kept_members)) {
        members_.clear();
    }
    ~Parser() {
        members_.clear();
        if (members_.capacity() <= kept_members_limit) kept_members = std::move(members_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Checks one value for syntax without building it. Open brackets are kept
    // on an explicit stack, not the call stack, and take no nesting levels,
    // so any depth is accepted. A u escape may stand for an unpaired
    // surrogate here: nothing is decoded.
    tl::expected<std::size_t, JsonError> skip_one_value() {
        if (!skip_value()) return tl::unexpected(std::move(*error_));
        return pos_;
    }

    tl::expected<ParsedValue, JsonError> parse_one_value() {
        JsonValue value;
        if (!parse_value(value)) return tl::unexpected(std::move(*error_));
        return ParsedValue{std::move(value), pos_};
    }

    // A whole text that is a list of objects, each read as a value inside
    // the list (one level down); nullopt at the first fault.
    std::optional<std::vector<JsonObject>> parse_object_list(std::vector<CompactSource>* sources) {
        std::vector<JsonObject> out;
        const bool read = walk_object_list([&](std::size_t start) {
            // Rows of one list mostly name as many columns as the last.
            const std::size_t width = out.empty() ? 0 : out.back().size();
            JsonObject& row = out.emplace_back();
            row.reserve(width);
            const std::size_t irregular = irregular_;
            if (!parse_object<Placement::in_place>(row)) return false;
            if (sources != nullptr) {
                if (out.size() == 1) sources->reserve(rows_like(start));
                // Each member read made its own (a repeated key keeps its
                // first place), and none irregular.
                const bool compact = irregular_ == irregular && row.size() == members_read_;
                sources->push_back(compact ? CompactSource{text_.substr(start, pos_ - start), row.size()}
                                           : CompactSource{});
            }
            if (out.size() == 1) out.reserve(rows_like(start));
            return true;
        });
        if (!read) return std::nullopt;
        return out;
    }

    // Where each object of a whole text that is a list of objects starts,
    // each checked as parse_object_list reads it; nullopt at the first fault.
    // A plain object's start is marked with `plain_object`.
    std::optional<std::vector<std::size_t>> check_object_list() {
        std::vector<std::size_t> starts;
        JsonObject unused;
        const bool read = walk_object_list([&](std::size_t start) {
            const std::size_t irregular = irregular_;
            if (!parse_object<Placement::checked>(unused)) return false;
            starts.push_back(irregular_ == irregular ? start | plain_object : start);
            if (starts.size() == 1) starts.reserve(rows_like(start));
            return true;
        });
        if (!read) return std::nullopt;
        return starts;
    }

    // The object at `start`, one level down in a list, read into `row` as
    // parse_object_list reads each; its CompactSource, or nullopt at a
    // fault. The reader is kept from one object to the next.
    std::optional<CompactSource> read_listed_object(std::size_t start, JsonObject& row) {
        pos_ = start;
        depth_ = 1;
        const std::size_t irregular = irregular_;
        if (at_end() || peek() != '{' || !parse_object<Placement::in_place>(row)) return std::nullopt;
        const bool compact = irregular_ == irregular && row.size() == members_read_;
        return compact ? CompactSource{text_.substr(start, pos_ - start), row.size()} : CompactSource{};
    }

    tl::expected<JsonValue, JsonError> parse_document() {
        JsonValue root;
        if (!parse_value(root)) return tl::unexpected(std::move(*error_));
        skip_whitespace();
        if (pos_ < text_.size()) {
            fail("trailing characters", pos_);
            return tl::unexpected(std::move(*error_));
        }
        return root;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skip_whitespace() {
        // Most runs are empty (compact text) or one space (Python's dumps).
        std::size_t at = pos_;
        const std::size_t size = text_.size();
        if (at >= size || !is_whitespace(text_[at])) return;
        do {
            ++at;
        } while (at < size && is_whitespace(text_[at]));
        pos_ = at;
    }

    bool fail(std::string_view message, std::size_t at) {
        error_ = json_error_at(text_, message, at);
        return false;
    }

    bool fail_here(std::string_view message) { return fail(message, pos_); }

    bool parse_value(JsonValue& out) {
        skip_whitespace();
        if (at_end()) return fail_here("EOF while parsing a value");
        switch (peek()) {
            case 'n':
                return parse_literal("null", JsonValue(), out);
            case 't':
                return parse_literal("true", JsonValue(true), out);
            case 'f':
                return parse_literal("false", JsonValue(false), out);
            case '"': {
                std::string_view text;
                if (!read_string_text(text, decoded_value_)) return false;
                out = JsonValue(text);
                return true;
            }
            case '[':
                return parse_array(out);
            case '{': {
                JsonObject object;
                if (!parse_object<Placement::gathered>(object)) return false;
                out = JsonValue(std::move(object));
                return true;
            }
            default:
                if (peek() == '-' || is_digit(peek())) return parse_number(out);
                return fail_here("expected value");
        }
    }

    bool parse_literal(std::string_view word, JsonValue value, JsonValue& out) {
        for (char expected : word) {
            if (at_end()) return fail_here("EOF while parsing a value");
            if (peek() != expected) return fail_here("expected ident");
            ++pos_;
        }
        out = std::move(value);
        return true;
    }

    bool parse_number(JsonValue& out) {
        auto number = read_number();
        if (!number) return false;
        out = JsonValue(*number);
        return true;
    }

    // A number, or nullopt with the error kept.
    std::optional<JsonNumber> read_number() {
        if (auto small = read_small_integer()) return small;
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        if (at_end()) return number_error("EOF while parsing a value", pos_);
        // The integer part's value, exact while it has at most 19 digits.
        std::uint64_t magnitude = 0;
        if (peek() == '0') {
            ++pos_;
            if (!at_end() && is_digit(peek())) return number_error("invalid number", pos_);
        } else if (is_digit(peek())) {
            pos_ = static_cast<std::size_t>(scan_digits(text_.data() + pos_, magnitude) - text_.data());
        } else {
            return number_error("invalid number", pos_);
        }
        const std::size_t integer_digits = pos_ - start - (negative ? 1 : 0);
        bool integral = true;
        if (!at_end() && peek() == '.') {
            integral = false;
            ++pos_;
            if (at_end()) return number_error("EOF while parsing a value", pos_);
            if (!is_digit(peek())) return number_error("invalid number", pos_);
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (at_end()) return number_error("EOF while parsing a value", pos_);
            if (!is_digit(peek())) return number_error("invalid number", pos_);
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        const std::string_view literal = text_.substr(start, pos_ - start);
        // Up to 19 digits cannot overflow 64 bits: the value read with the
        // digits is taken as it is. Longer integers, negative ones beyond
        // -2^63 and "-0" go through the checked reading below.
        if (integral && integer_digits <= 19) {
            if (!negative) {
                return JsonNumber::from_u64(magnitude);
            }
            // The negation wraps in unsigned arithmetic, so -2^63 is exact.
            constexpr std::uint64_t lowest_magnitude = std::uint64_t{1} << 63;
            if (magnitude != 0 && magnitude <= lowest_magnitude) {
                return JsonNumber::from_i64(static_cast<std::int64_t>(0 - magnitude));
            }
        }
        // "-0" has no integer form of its own sign: it is read as -0.0.
        if (integral && literal != "-0") {
            if (!negative) {
                std::uint64_t value = 0;
                auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
                if (ec == std::errc() && end == literal.data() + literal.size()) {
                    return JsonNumber::from_u64(value);
                }
            } else {
                std::int64_t value = 0;
                auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
                if (ec == std::errc() && end == literal.data() + literal.size()) {
                    return JsonNumber::from_i64(value);
                }
            }
        }
        return read_float(literal);
    }

    std::optional<JsonNumber> read_float(std::string_view literal) {
        double value = 0.0;
        auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        if (ec == std::errc::result_out_of_range) {
            if (!underflows(literal)) return number_error("number out of range", pos_ - 1);
            value = literal.front() == '-' ? -0.0 : 0.0;
        } else if (ec != std::errc() || end != literal.data() + literal.size()) {
            return number_error("invalid number", pos_ - 1);
        }
        return JsonNumber::from_double(value);
    }

    std::optional<JsonNumber> number_error(std::string_view message, std::size_t at) {
        fail(message, at);
        return std::nullopt;
    }

    // Whether an out-of-range literal is too small rather than too large:
    // the decimal exponent of its first significant digit is negative.
    static bool underflows(std::string_view literal) {
        std::size_t i = literal.front() == '-' ? 1 : 0;
        std::int64_t integer_digits = 0;
        std::int64_t digit_index = 0;
        std::optional<std::int64_t> first_significant;
        bool after_point = false;
        for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
            if (literal[i] == '.') {
                after_point = true;
                continue;
            }
            if (!after_point) ++integer_digits;
            if (!first_significant && literal[i] != '0') first_significant = digit_index;
            ++digit_index;
        }
        if (!first_significant) return true;
        std::int64_t exponent = 0;
        bool exponent_negative = false;
        if (i < literal.size()) {
            ++i;  // 'e'
            if (literal[i] == '+' || literal[i] == '-') exponent_negative = literal[i++] == '-';
            for (; i < literal.size(); ++i) {
                // Saturate: only the sign of the total matters.
                exponent = std::min<std::int64_t>(exponent * 10 + (literal[i] - '0'), 1'000'000'000'000);
            }
        }
        if (exponent_negative) exponent = -exponent;
        return integer_digits - 1 - *first_significant + exponent < 0;
    }

    // Reads four hex digits after "\u".
    bool parse_hex4(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail_here("EOF while parsing a string");
            const int digit = hex_digit_value(peek());
            if (digit < 0) return fail_here("invalid escape");
            out = out * 16 + static_cast<std::uint32_t>(digit);
            ++pos_;
        }
        return true;
    }

    // `out` is null while skipping: the digits are checked, nothing else.
    bool parse_unicode_escape(std::string* out) {
        std::uint32_t unit = 0;
        if (!parse_hex4(unit)) return false;
        if (out == nullptr) return true;
        const bool direct = wording_ == SurrogateWording::direct;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail(direct ? "lone leading surrogate in hex escape"
                               : "lone trailing surrogate in hex escape",
                        pos_ - 1);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at_end()) return fail_here("EOF while parsing a string");
            if (direct) {
                // The pair's second half must begin right here.
                if (peek() != '\\') return fail_here("unexpected end of hex escape");
                ++pos_;
                if (at_end()) return fail_here("EOF while parsing a string");
                if (peek() != 'u') return fail_here("unexpected end of hex escape");
                --pos_;
            } else if (peek() != '\\' || pos_ + 1 >= text_.size() || text_[pos_ + 1] != 'u') {
                return fail("lone leading surrogate in hex escape", pos_ - 1);
            }
            pos_ += 2;
            std::uint32_t trail = 0;
            if (!parse_hex4(trail)) return false;
            if (trail < 0xDC00 || trail > 0xDFFF) {
                return fail("lone leading surrogate in hex escape", pos_ - 1);
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
        }
        append_utf8(*out, unit);
        return true;
    }

    // A string read as parse_string reads it, seen in place in the document
    // when no escape or multi-byte character stands before its closing quote
    // (the common value and key); else decoded into `decoded`, emptied
    // first, which `text` then views.
    bool read_string_text(std::string_view& text, std::string& decoded) {
        const char* const start = text_.data() + pos_ + 1;
        const char* const end = text_.data() + text_.size();
        const char* run_end = start;
        while (run_end != end && string_byte(*run_end) == StringByte::plain) ++run_end;
        if (run_end == end || *run_end != '"') {
            ++irregular_;
            decoded.clear();
            if (!parse_string(&decoded)) return false;
            text = decoded;
            return true;
        }
        text = std::string_view(start, static_cast<std::size_t>(run_end - start));
        pos_ = static_cast<std::size_t>(run_end - text_.data()) + 1;
        return true;
    }

    // The digits from `digit` on, their value gathered in `magnitude`
    // (exact while there are at most 19); the byte after them.
    const char* scan_digits(const char* digit, std::uint64_t& magnitude) const {
        const char* const end = text_.data() + text_.size();
        for (; digit != end; ++digit) {
            const auto value = static_cast<unsigned>(static_cast<unsigned char>(*digit)) - '0';
            if (value > 9) break;
            magnitude = magnitude * 10 + value;
        }
        return digit;
    }

    // A number that is a non-negative integer of at most 19 digits without
    // a leading zero, read as read_number reads it; nullopt, with the
    // reader where it was, for any other text, which read_number takes.
    std::optional<JsonNumber> read_small_integer() {
        std::uint64_t magnitude = 0;
        if (!scan_small_integer(magnitude)) return std::nullopt;
        return JsonNumber::from_u64(magnitude);
    }

    // The same number's value in `magnitude`, the reader past it; false,
    // with the reader where it was, for any other text.
    bool scan_small_integer(std::uint64_t& magnitude) {
        const char* const start = text_.data() + pos_;
        const char* const end = text_.data() + text_.size();
        if (start == end || *start < '1' || *start > '9') return false;
        const char* const digit = scan_digits(start, magnitude);
        if (digit - start > 19) return false;
        if (digit != end && (*digit == '.' || *digit == 'e' || *digit == 'E')) return false;
        pos_ = static_cast<std::size_t>(digit - text_.data());
        return true;
    }

    // `out` is null while skipping: the string is checked, not kept.
    bool parse_string(std::string* out) {
        ++pos_;  // opening quote
        for (;;) {
            // Copy the run of plain bytes in one piece; the scan keeps its
            // place in a local, not in the member.
            const std::size_t run_start = pos_;
            const char* run_end = text_.data() + pos_;
            const char* const end = text_.data() + text_.size();
            while (run_end != end && string_byte(*run_end) == StringByte::plain) ++run_end;
            pos_ = static_cast<std::size_t>(run_end - text_.data());
            if (out != nullptr) out->append(text_.substr(run_start, pos_ - run_start));
            if (at_end()) return fail_here("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) {
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c >= 0x80) {
                const std::size_t length = utf8_sequence_length(text_, pos_);
                if (length == 0) return fail_here("invalid unicode code point");
                if (out != nullptr) out->append(text_.substr(pos_, length));
                pos_ += length;
                continue;
            }
            ++pos_;  // backslash
            if (at_end()) return fail_here("EOF while parsing a string");
            const char escape = peek();
            ++pos_;
            if (out == nullptr) {
                if (escape == 'u') {
                    if (!parse_unicode_escape(nullptr)) return false;
                    continue;
                }
                if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
                    return fail("invalid escape", pos_ - 1);
                }
                continue;
            }
            std::string& decoded = *out;
            switch (escape) {
                case '"': decoded.push_back('"'); break;
                case '\\': decoded.push_back('\\'); break;
                case '/': decoded.push_back('/'); break;
                case 'b': decoded.push_back('\b'); break;
                case 'f': decoded.push_back('\f'); break;
                case 'n': decoded.push_back('\n'); break;
                case 'r': decoded.push_back('\r'); break;
                case 't': decoded.push_back('\t'); break;
                case 'u':
                    if (!parse_unicode_escape(out)) return false;
                    break;
                default:
                    return fail("invalid escape", pos_ - 1);
            }
        }
    }

    bool enter_container() {
        if (depth_ == max_json_nesting) return fail_here("recursion limit exceeded");
        ++depth_;
        ++pos_;
        return true;
    }

    // A whole text that is a list of objects: `row(start)` reads the object
    // whose brace stands at `start`, the reader at it. False at the first
    // fault, or anything but white space after the list.
    template <class Row>
    bool walk_object_list(Row row) {
        skip_whitespace();
        if (at_end() || peek() != '[') return false;
        const bool read = parse_list([&] {
            skip_whitespace();
            if (at_end() || peek() != '{') return false;
            return row(pos_);
        });
        if (!read) return false;
        skip_whitespace();
        return at_end();
    }

    // How many rows a list holds when they are all as long as the first,
    // read from `start` to the reader: a list's room is made from it rather
    // than by a pass over the whole text, at most one row per 8 bytes, and
    // grows from there if need be.
    std::size_t rows_like(std::size_t start) const {
        return text_.size() / std::max<std::size_t>(pos_ - start + 1, 8) + 1;
    }

    // A list's elements up to its closing bracket, each read by `element`
    // from the whitespace before it.
    template <class Element>
    bool parse_list(Element element) {
        if (!enter_container()) return false;
        skip_whitespace();
        if (at_end()) return fail_here("EOF while parsing a list");
        if (peek() == ']') {
            ++pos_;
        } else {
            for (;;) {
                if (!element()) return false;
                skip_whitespace();
                if (at_end()) return fail_here("EOF while parsing a list");
                if (peek() == ']') {
                    ++pos_;
                    break;
                }
                if (peek() != ',') return fail_here("expected `,` or `]`");
                ++pos_;
                skip_whitespace();
                if (!at_end() && peek() == ']') return fail_here("trailing comma");
            }
        }
        --depth_;
        return true;
    }

    bool parse_array(JsonValue& out) {
        JsonArray items;
        if (!parse_items(items)) return false;
        out = JsonValue(std::move(items));
        return true;
    }

    // An item is read in its place, nothing else adding to the list while it
    // fills; an object item is made empty there and filled.
    bool parse_items(JsonArray& items) {
        return parse_list([&] {
            skip_whitespace();
            if (!at_end() && peek() == '{') {
                return parse_object<Placement::gathered>(*items.emplace_back(JsonObject()).as_object());
            }
            return parse_value(items.emplace_back());
        });
    }

    // Fills `object`, which is empty, as `placement` says.
    template <Placement placement>
    bool parse_object(JsonObject& object) {
        if (!enter_container()) return false;
        // This object's members are those gathered from here on; a member's
        // own objects gather behind them and are gone before the next one.
        const std::size_t first = members_.size();
        std::size_t members_read = 0;
        skip_whitespace();
        if (!at_end() && peek() == '}') {
            ++pos_;
        } else {
            for (;;) {
                // The whitespace before each key is behind the reader already:
                // skipped before the first one's test for a closing brace and
                // after each comma.
                if (at_end()) return fail_here("EOF while parsing an object");
                if (peek() != '"') return fail_here("key must be a string");
                if constexpr (placement == Placement::gathered) {
                    if (!gather_member()) return false;
                } else if constexpr (placement == Placement::checked) {
                    std::string_view key;
                    if (!read_string_text(key, decoded_key_) || !read_colon() || !check_member()) return false;
                } else {
                    // Seen in the document where it needs no decoding: the
                    // member's key is made from it once.
                    std::string_view key;
                    if (!read_string_text(key, decoded_key_) || !read_colon() || !insert_member(object, key)) {
                        return false;
                    }
                    ++members_read;
                }
                skip_whitespace();
                if (at_end()) return fail_here("EOF while parsing an object");
                if (peek() == '}') {
                    ++pos_;
                    break;
                }
                if (peek() != ',') return fail_here("expected `,` or `}`");
                ++pos_;
                skip_whitespace();
                // The text ending after a comma ends where a value is due, as in a list.
                if (at_end()) return fail_here("EOF while parsing a value");
                if (peek() == '}') return fail_here("trailing comma");
            }
        }
        --depth_;
        if constexpr (placement == Placement::gathered) build_gathered(object, first);
        if constexpr (placement == Placement::in_place) members_read_ = members_read;
        return true;
    }

    // A key, its colon and the whitespace after it, checked only; the
    // opening quote is next.
    bool read_key(std::nullptr_t) {
        if (!parse_string(nullptr)) return false;
        return read_colon();
    }

    // The colon after a key and the whitespace around it.
    bool read_colon() {
        skip_whitespace();
        if (at_end()) return fail_here("EOF while parsing an object");
        if (peek() != ':') return fail_here("expected `:`");
        ++pos_;
        skip_whitespace();
        return true;
    }

    // A member read behind the others gathered. A string or number, the
    // common values, is read first and made with its key where the list
    // stores it; any other value is read into the member at its index (its
    // own members come and go behind it).
    bool gather_member() {
        std::string_view key;
        if (!read_string_text(key, decoded_member_key_) || !read_colon()) return false;
        const std::size_t at = members_.size();
        if (!at_end() && peek() == '"') {
            std::string_view text;
            if (!read_string_text(text, decoded_value_)) return false;
            members_.emplace_back(MadeMember{key, [text] { return JsonValue(text); }});
            return true;
        }
        if (!at_end() && (peek() == '-' || is_digit(peek()))) {
            auto number = read_number();
            if (!number) return false;
            members_.emplace_back(MadeMember{key, [number] { return JsonValue(*number); }});
            return true;
        }
        if (!at_end() && (peek() == '{' || peek() == '[')) {
            // The list may move while a container fills it: the container is
            // filled apart, in the node it is made in, and the member made
            // after it, its own members gone from behind the reader by then.
            // A decoded key is copied out of the buffer the container's own
            // keys decode into.
            std::string decoded_key;
            if (key.data() == decoded_member_key_.data()) {
                decoded_key = key;
                key = decoded_key;
            }
            const bool object = peek() == '{';
            JsonValue value = object ? JsonValue(JsonObject()) : JsonValue(JsonArray());
            if (!(object ? parse_object<Placement::gathered>(*value.as_object()) : parse_items(*value.as_array()))) {
                return false;
            }
            members_.emplace_back(MadeMember{key, [&value] { return std::move(value); }});
            return true;
        }
        members_.emplace_back(MadeMember{key, [] { return JsonValue(); }});
        return parse_value(members_[at].value);
    }

    // The members gathered from `first` on, moved into `object` made at its
    // final size. Inserted in the order read: a repeated key keeps its first
    // place and takes the later value.
    void build_gathered(JsonObject& object, std::size_t first) {
        object.reserve(members_.size() - first);
        if (keys_distinct(first)) {
            for (std::size_t i = first; i < members_.size(); ++i) {
                object.emplace_new(std::move(members_[i].key), std::move(members_[i].value));
            }
        } else {
            for (std::size_t i = first; i < members_.size(); ++i) {
                object.emplace(std::move(members_[i].key), std::move(members_[i].value));
            }
        }
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(first), members_.end());
    }

    // The value at the reader inserted under `key`: a string or number made
    // in the member, anything else read whole first.
    bool insert_member(JsonObject& object, std::string_view key) {
        if (!at_end() && peek() == '"') {
            std::string_view text;
            if (!read_string_text(text, decoded_value_)) return false;
            object.emplace(key, text);
            return true;
        }
        if (!at_end() && (peek() == '-' || is_digit(peek()))) {
            auto number = read_number();
            if (!number) return false;
            irregular_ += number->is_integer() ? 0 : 1;
            object.emplace(key, *number);
            return true;
        }
        JsonValue value;
        if (!parse_value(value)) return false;
        irregular_ += value.kind() == JsonKind::boolean ? 0 : 1;
        object.emplace(key, std::move(value));
        return true;
    }

    // The value at the reader read as insert_member reads it, kept nowhere.
    // Any value but a string seen in place, an unsigned integer of at most
    // 19 digits or a boolean counts as irregular.
    bool check_member() {
        if (!at_end() && peek() == '"') {
            std::string_view text;
            return read_string_text(text, decoded_value_);
        }
        if (!at_end() && (peek() == '-' || is_digit(peek()))) {
            // Only checked: the value is not made.
            if (std::uint64_t unused = 0; scan_small_integer(unused)) return true;
            const std::size_t start = pos_;
            if (!read_number()) return false;
            // A lone zero is read as an unsigned integer too.
            irregular_ += pos_ - start == 1 && text_[start] == '0' ? 0 : 1;
            return true;
        }
        JsonValue value;
        if (!parse_value(value)) return false;
        irregular_ += value.kind() == JsonKind::boolean ? 0 : 1;
        return true;
    }

    // Whether the keys gathered from `first` on differ, checked pairwise for
    // the few members of a row; larger objects are left to the object's own
    // index (false).
    bool keys_distinct(std::size_t first) const {
        const std::size_t count = members_.size() - first;
        if (count > distinct_check_limit) return false;
        for (std::size_t i = first + 1; i < members_.size(); ++i) {
            for (std::size_t j = first; j < i; ++j) {
                if (members_[i].key == members_[j].key) return false;
            }
        }
        return true;
    }

    // The iterative twin of parse_value: the same checks in the same order,
    // with `open` as the stack of brackets not yet closed.
    bool skip_value() {
        std::string& open = skip_stack_;
        open.clear();
        for (;;) {
            // A value is due.
            skip_whitespace();
            if (at_end()) return fail_here("EOF while parsing a value");
            const char first = peek();
            bool closed = true;
            if (first == '[') {
                ++pos_;
                skip_whitespace();
                if (at_end()) return fail_here("EOF while parsing a list");
                if (peek() == ']') {
                    ++pos_;
                } else {
                    open.push_back('[');
                    closed = false;
                }
            } else if (first == '{') {
                ++pos_;
                skip_whitespace();
                if (!at_end() && peek() == '}') {
                    ++pos_;
                } else {
                    if (at_end()) return fail_here("EOF while parsing an object");
                    if (peek() != '"') return fail_here("key must be a string");
                    if (!read_key(nullptr)) return false;
                    open.push_back('{');
                    closed = false;
                }
            } else if (first == '"') {
                if (!parse_string(nullptr)) return false;
            } else {
                JsonValue scalar;
                if (!parse_value(scalar)) return false;
            }
            if (!closed) continue;
            // A value ended: close brackets until another value is due.
            bool value_due = false;
            while (!open.empty() && !value_due) {
                const bool list = open.back() == '[';
                skip_whitespace();
                if (at_end()) return fail_here(list ? "EOF while parsing a list" : "EOF while parsing an object");
                if (peek() == (list ? ']' : '}')) {
                    ++pos_;
                    open.pop_back();
                    continue;
                }
                if (peek() != ',') return fail_here(list ? "expected `,` or `]`" : "expected `,` or `}`");
                ++pos_;
                skip_whitespace();
                if (list) {
                    if (!at_end() && peek() == ']') return fail_here("trailing comma");
                } else {
                    if (at_end()) return fail_here("EOF while parsing a value");
                    if (peek() == '}') return fail_here("trailing comma");
                    if (peek() != '"') return fail_here("key must be a string");
                    if (!read_key(nullptr)) return false;
                }
                value_due = true;
            }
            if (!value_due) return true;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    SurrogateWording wording_ = SurrogateWording::tree;
    std::string skip_stack_;
    std::optional<JsonError> error_;
    std::vector<JsonMember> members_;
    // The decoded text of a row member's key and of its string value, when
    // either needs decoding: one buffer each for all the rows of a list
    // rather than a string made and let go per member. The key's is read
    // while the value is.
    std::string decoded_key_;
    std::string decoded_value_;
    // A gathered member's decoded key, apart from a row member's, whose
    // view is held while its value (with gathered members of its own) is
    // read.
    std::string decoded_member_key_;
    // Values and keys read so far that a row's compact text would not show
    // as they stand in the text: a decoded string (not seen in place), a
    // float (written in a form of the writer's), a null, a list or an
    // object. And the members the last row read named, a repeated key
    // counted each time.
    std::size_t irregular_ = 0;
    std::size_t members_read_ = 0;
};

}  // namespace

JsonError json_error_at(std::string_view text, std::string_view message, std::size_t at) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    const std::size_t limit = std::min(at, text.size());
    for (std::size_t i = 0; i < limit; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const std::size_t column = at < text.size() ? at - line_start + 1 : limit - line_start;
    return JsonError{std::string(message), line, column};
}

tl::expected<ParsedValue, JsonError> parse_json_value_at(std::string_view text, std::size_t start,
                                                         std::size_t depth, SurrogateWording wording) {
    return Parser(text, start, depth, wording).parse_one_value();
}

std::optional<std::vector<JsonObject>> parse_well_formed_object_list(std::string_view text,
                                                                    std::vector<CompactSource>* sources) {
    return Parser(text, 0, 0, SurrogateWording::direct).parse_object_list(sources);
}

// The reader that checked the list, kept to read its objects, with the
// compact text of the last one it wrote.
class ObjectListRows::Reader : public Parser {
public:
    explicit Reader(std::string_view text) : Parser(text, 0, 0, SurrogateWording::direct), text_(text) {}

    // The object at `start`, which ends before `bound`.
    std::optional<CompactSource> read(std::size_t start, std::size_t bound, JsonObject& row) {
        if ((start & plain_object) != 0) {
            return read_plain_row(text_, start & ~plain_object, bound, row, written_, written_size_);
        }
        written_size_ = 0;
        return read_listed_object(start, row);
    }

    std::string_view written() const { return std::string_view(written_.data(), written_size_); }

private:
    std::string_view text_;
    std::string written_;
    std::size_t written_size_ = 0;
};

ObjectListRows::ObjectListRows(std::unique_ptr<Reader> reader, std::vector<std::size_t> starts,
                               std::size_t text_size)
    : reader_(std::move(reader)), starts_(std::move(starts)), text_size_(text_size) {}
ObjectListRows::ObjectListRows(ObjectListRows&&) noexcept = default;
ObjectListRows& ObjectListRows::operator=(ObjectListRows&&) noexcept = default;
ObjectListRows::~ObjectListRows() = default;

std::optional<ObjectListRows> ObjectListRows::check(std::string_view text) {
    auto reader = std::make_unique<Reader>(text);
    auto starts = reader->check_object_list();
    if (!starts) return std::nullopt;
    return ObjectListRows(std::move(reader), std::move(*starts), text.size());
}

std::optional<CompactSource> ObjectListRows::read(std::size_t i, JsonObject& row) {
    if (i >= starts_.size()) return std::nullopt;
    const std::size_t bound = i + 1 < starts_.size() ? starts_[i + 1] & ~plain_object : text_size_;
    return reader_->read(starts_[i], bound, row);
}

std::string_view ObjectListRows::written() const { return reader_->written(); }

tl::expected<std::size_t, JsonError> skip_json_value_at(std::string_view text, std::size_t start) {
    return Parser(text, start).skip_one_value();
}

tl::expected<JsonValue, JsonError> parse_json(std::string_view text) {
    return Parser(text).parse_document();
}

}  // namespace rerazuder::platform::json
