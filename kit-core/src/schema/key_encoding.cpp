#include "kit-core/src/schema/key_encoding.h"

#include <charconv>

namespace rerazuder::kit {

namespace {

// Backslash-colon to colon, then double backslash to one, each scan from
// the left without overlaps.
std::string unescape(std::string_view text) {
    std::string colons;
    colons.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ':') {
            colons += ':';
            ++i;
        } else {
            colons += text[i];
        }
    }
    std::string out;
    out.reserve(colons.size());
    for (std::size_t i = 0; i < colons.size(); ++i) {
        out += colons[i];
        if (colons[i] == '\\' && i + 1 < colons.size() && colons[i + 1] == '\\') ++i;
    }
    return out;
}

bool has_prefix(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' && (text[0] == 's' || text[0] == 'i' || text[0] == 'n');
}

// "i:" and the digits, written into `text`; the length written.
std::size_t int_key(char (&text)[24], int64_t value) {
    text[0] = 'i';
    text[1] = ':';
    return static_cast<std::size_t>(std::to_chars(text + 2, text + sizeof text, value).ptr - text);
}

// Appends in place: a key is built once, without a temporary per component.
void append_key_component(std::string& out, const KeyComponent& component) {
    if (const int64_t* i = std::get_if<int64_t>(&component)) {
        char text[24];
        out.append(text, int_key(text, *i));
        return;
    }
    if (const std::string* s = std::get_if<std::string>(&component)) {
        out += "s:";
        std::string_view rest = *s;
        // Runs without a backslash or colon are copied whole.
        for (std::size_t special = rest.find_first_of("\\:"); special != std::string_view::npos;
             special = rest.find_first_of("\\:")) {
            out.append(rest.data(), special);
            out += '\\';
            out += rest[special];
            rest.remove_prefix(special + 1);
        }
        out.append(rest);
        return;
    }
    out += "n:null";
}

void append_joined(std::string& out, const std::vector<KeyComponent>& components) {
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out += ':';
        append_key_component(out, components[i]);
    }
}

}  // namespace

std::string encode_int_key(int64_t value) {
    char text[24];
    return std::string(text, int_key(text, value));
}

std::string encode_key_component(const KeyComponent& component) {
    if (const int64_t* i = std::get_if<int64_t>(&component)) return encode_int_key(*i);
    std::string out;
    if (const std::string* s = std::get_if<std::string>(&component)) out.reserve(2 + s->size());
    append_key_component(out, component);
    return out;
}

std::string pk_key(const std::vector<KeyComponent>& components) {
    std::string out;
    append_joined(out, components);
    return out;
}

std::string unique_key(uint32_t version, std::string_view constraint,
                       const std::vector<KeyComponent>& components) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, version).ptr;
    std::string out = "uq:";
    out.append(digits, end);
    out += ':';
    out += constraint;
    out += ':';
    append_joined(out, components);
    return out;
}

std::string row_guard_key(std::string_view table, std::string_view encoded_pk) {
    std::string out = "rg:";
    out += table;
    out += ':';
    out += encoded_pk;
    return out;
}

std::vector<KeyComponent> decode_pk(std::string_view encoded) {
    std::vector<KeyComponent> components;
    std::string current;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '\\') {
            current += c;
            if (i + 1 < encoded.size()) current += encoded[++i];
        } else if (c == ':' && has_prefix(current)) {
            components.push_back(decode_key_component(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (current.size() >= 2) components.push_back(decode_key_component(current));
    return components;
}

KeyComponent decode_key_component(std::string_view text) {
    if (text.size() < 2) return unescape(text);
    const std::string_view rest = text.substr(2);
    if (text.starts_with("s:")) return unescape(rest);
    if (text.starts_with("n:")) return KeyNull{};
    if (text.starts_with("i:")) {
        // from_chars takes a '-' but no '+'; the one '+' is taken here.
        std::string_view digits = rest;
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        const bool digit_first = !digits.empty() && digits[0] >= '0' && digits[0] <= '9';
        const bool minus_digit = digits.size() >= 2 && digits[0] == '-' && rest[0] != '+' &&
                                 digits[1] >= '0' && digits[1] <= '9';
        if (digit_first || minus_digit) {
            int64_t value = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (ec == std::errc() && end == digits.data() + digits.size()) return value;
        }
    }
    return unescape(text);
}

}  // namespace rerazuder::kit
