#include "platform/src/json/plain_rows.h"

#include <cstdint>
#include <cstring>

#include "platform/src/json/string_bytes.h"

// Apart from the reader's own file: the values it makes inline here would
// leave less room there for inlining the document reader's paths.

namespace rerazuder::platform::json {

namespace {

// Tokens of a text copied one after another to `out`, which has room for
// them and sixteen bytes more: a short one as sixteen bytes when the text
// has them (`blocks`), the next token written over the bytes past it.
class TokenCopies {
public:
    static constexpr std::size_t block = 16;

    TokenCopies(char* out, bool blocks) : start_(out), out_(out), blocks_(blocks) {}

    std::size_t size() const { return static_cast<std::size_t>(out_ - start_); }

    void put(char c) { *out_++ = c; }

    void put(const char* from, std::size_t size) {
        if (blocks_ && size <= block) {
            std::memcpy(out_, from, block);
        } else {
            std::memcpy(out_, from, size);
        }
        out_ += size;
    }

private:
    char* const start_;
    char* out_;
    const bool blocks_;
};

// The run of plain bytes from `from` on, ended by its closing quote.
std::string_view plain_run(const char* from) {
    const char* end = from;
    while (*end != '"') ++end;
    return std::string_view(from, static_cast<std::size_t>(end - from));
}

}  // namespace

CompactSource read_plain_row(std::string_view text, std::size_t start, std::size_t bound, JsonObject& row,
                             std::string& written, std::size_t& written_size) {
    // The compact text is no longer than the object's.
    if (written.size() < bound - start + TokenCopies::block) written.resize(bound - start + TokenCopies::block);
    TokenCopies out(written.data(), text.size() - bound >= TokenCopies::block);
    const char* at = text.data() + start + 1;
    const auto skip_blanks = [&at] {
        while (is_whitespace(*at)) ++at;
    };
    out.put('{');
    std::size_t members = 0;
    skip_blanks();
    if (*at != '}') {
        for (;;) {
            const std::string_view key = plain_run(at + 1);
            if (members > 0) out.put(',');
            out.put(key.data() - 1, key.size() + 2);
            out.put(':');
            at = key.data() + key.size() + 1;
            skip_blanks();
            ++at;  // the colon
            skip_blanks();
            const char* const value = at;
            const char first = *at;
            if (first == '"') {
                const std::string_view string = plain_run(at + 1);
                at = string.data() + string.size() + 1;
                row.emplace(key, string);
            } else if (first == 't' || first == 'f') {
                at += first == 't' ? 4 : 5;
                row.emplace(key, JsonValue(first == 't'));
            } else {
                std::uint64_t magnitude = 0;
                for (auto digit = static_cast<unsigned>(*at - '0'); digit <= 9;
                     digit = static_cast<unsigned>(*at - '0')) {
                    magnitude = magnitude * 10 + digit;
                    ++at;
                }
                row.emplace(key, JsonNumber::from_u64(magnitude));
            }
            out.put(value, static_cast<std::size_t>(at - value));
            ++members;
            skip_blanks();
            if (*at == '}') break;
            ++at;  // the comma
            skip_blanks();
        }
    }
    out.put('}');
    ++at;
    const bool compact = row.size() == members;
    written_size = compact ? out.size() : 0;
    if (!compact) return CompactSource{};
    return CompactSource{text.substr(start, static_cast<std::size_t>(at - (text.data() + start))), members};
}

}  // namespace rerazuder::platform::json
