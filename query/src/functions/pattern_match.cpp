#include "query/src/functions/pattern_match.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <re2/re2.h>

#include "core/include/errors.h"
#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace {

// One pattern element matching one text character, or a wildcard run.
struct Token {
    enum class Kind : std::uint8_t { Run, AnyOne, Char, ExactChar, EndOnly, Class };
    Kind kind = Kind::Char;
    char32_t c = 0;
    // Class: members [first, first + count) of the ranges, negated or not.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool negated = false;
};

struct CharRange {
    char32_t low;
    char32_t high;
};

char32_t ascii_fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Steps are counted in the main loop; every 256th polls the checkpoint (a
// short match, the common case per row, polls never). The count itself is
// all a step costs until a poll or the budget is due.
class StepCounter {
public:
    explicit StepCounter(const MatchControl& control)
        : control_(control), budget_(control.max_steps == 0 ? UINT64_MAX : control.max_steps) {}

    QueryResult<void> step() {
        if (steps_ % 256 != 0 && steps_ < budget_) {
            ++steps_;
            return {};
        }
        return due_step();
    }

private:
    [[gnu::noinline]] QueryResult<void> due_step() {
        const bool poll = steps_ % 256 == 0 && (steps_ != 0 || control_.poll_at_start);
        if (control_.checkpoint != nullptr && poll) {
            if (auto checked = control_.checkpoint->check(); !checked) return fail(std::move(checked.error()));
        }
        ++steps_;
        if (control_.max_steps != 0 && steps_ > control_.max_steps) {
            return fail(QueryError::core(
                core::Error::resource_limit_exceeded(control_.budget_resource, steps_, control_.max_steps)));
        }
        return {};
    }

    const MatchControl& control_;
    std::uint64_t budget_;
    std::uint64_t steps_ = 0;
};

// A text character as a code point: ASCII text is matched as its bytes.
char32_t char_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }
char32_t char_at(std::u32string_view text, std::size_t i) { return text[i]; }

// The one matcher: a single backtrack point at the last run token. Every
// other token consumes exactly one character, so resuming after the last run
// one character further on is enough, and the work is O(text * tokens).
template <class Text, class Matches>
QueryResult<bool> match_tokens(const std::vector<Token>& tokens, Text text, Matches matches,
                               const MatchControl& control) {
    StepCounter counter(control);
    std::size_t p = 0;
    std::size_t t = 0;
    bool have_backtrack = false;
    std::size_t back_p = 0;
    std::size_t back_t = 0;
    while (t < text.size()) {
        if (auto stepped = counter.step(); !stepped) [[unlikely]] {
            return fail(std::move(stepped.error()));
        }
        if (p < tokens.size() && tokens[p].kind == Token::Kind::Run) {
            have_backtrack = true;
            back_p = ++p;
            back_t = t;
        } else if (p < tokens.size() && matches(tokens[p], char_at(text, t))) {
            ++p, ++t;
        } else if (have_backtrack) {
            t = ++back_t;
            p = back_p;
        } else {
            return false;
        }
    }
    while (p < tokens.size() && tokens[p].kind == Token::Kind::Run) ++p;
    if (p < tokens.size() && tokens[p].kind == Token::Kind::EndOnly) ++p;
    return p == tokens.size();
}

std::vector<Token> like_tokens(std::u32string_view pattern, std::optional<char32_t> escape) {
    std::vector<Token> tokens;
    tokens.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char32_t c = pattern[i];
        if (escape && c == *escape) {
            if (i + 1 == pattern.size()) {
                tokens.push_back({Token::Kind::EndOnly});
            } else {
                tokens.push_back({Token::Kind::ExactChar, pattern[++i]});
            }
        } else if (c == U'%') {
            // Adjacent runs are one run.
            if (tokens.empty() || tokens.back().kind != Token::Kind::Run) tokens.push_back({Token::Kind::Run});
        } else if (c == U'_') {
            tokens.push_back({Token::Kind::AnyOne});
        } else {
            tokens.push_back({Token::Kind::Char, c});
        }
    }
    return tokens;
}

// A class at pattern[at] == '['; false when it does not close (the '[' is
// then an ordinary character). On success `next` is past the ']'.
bool glob_class(std::u32string_view pattern, std::size_t at, std::vector<CharRange>& ranges, Token& token,
                std::size_t& next) {
    std::size_t k = at + 1;
    bool negated = false;
    if (k < pattern.size() && (pattern[k] == U'^' || pattern[k] == U'!')) {
        negated = true;
        ++k;
    }
    if (k >= pattern.size()) return false;
    const auto first = static_cast<std::uint32_t>(ranges.size());
    bool first_member = true;
    while (k < pattern.size()) {
        if (!first_member && pattern[k] == U']') {
            token = Token{Token::Kind::Class, 0, first, static_cast<std::uint32_t>(ranges.size()) - first, negated};
            next = k + 1;
            return true;
        }
        first_member = false;
        const char32_t c = pattern[k];
        if (k + 2 < pattern.size() && pattern[k + 1] == U'-' && pattern[k + 2] != U']') {
            ranges.push_back({c, pattern[k + 2]});
            k += 3;
        } else {
            ranges.push_back({c, c});
            k += 1;
        }
    }
    ranges.resize(first);
    return false;
}

template <class Text>
QueryResult<bool> match_like_tokens(Text text, const std::vector<Token>& tokens, bool fold,
                                    const MatchControl& control) {
    return match_tokens(
        tokens, text,
        [fold](const Token& token, char32_t c) {
            switch (token.kind) {
                case Token::Kind::AnyOne: return true;
                case Token::Kind::ExactChar: return token.c == c;
                case Token::Kind::Char: return fold ? ascii_fold(token.c) == ascii_fold(c) : token.c == c;
                default: return false;
            }
        },
        control);
}

std::u32string lowered(std::u32string_view text) {
    std::u32string out(text);
    for (char32_t& c : out) c = simple_lowercase(c);
    return out;
}

// Arguments read as text: text and blob bytes as they are, numbers by our
// text rule (the binder casts, so numbers are rare here).
std::string_view argument_text(const SqlArg& arg, std::string& scratch) {
    switch (arg.kind()) {
        case SqlKind::Int64: scratch = std::to_string(arg.int64()); return scratch;
        case SqlKind::Float64: scratch = float64_text(arg.float64()); return scratch;
        case SqlKind::Text:
        case SqlKind::Blob: return arg.bytes();
        case SqlKind::Null: break;
    }
    return {};
}

std::vector<Token> mode_tokens(std::u32string_view pattern, std::optional<char32_t> escape, LikeCase mode) {
    std::vector<Token> tokens = like_tokens(pattern, escape);
    if (mode == LikeCase::SimpleLower) {
        for (Token& token : tokens) token.c = simple_lowercase(token.c);
    }
    return tokens;
}

// A case-sensitive pattern of ASCII characters with runs at most at its
// ends ('abc', 'abc%', '%abc', '%abc%'): an ASCII text is answered by a byte
// comparison or search, which gives what the token walk gives.
struct LiteralShape {
    std::string literal;
    bool leading_run = false;
    bool trailing_run = false;

    bool matches(std::string_view text) const {
        if (leading_run && trailing_run) return text.find(literal) != std::string_view::npos;
        if (leading_run) return text.ends_with(literal);
        if (trailing_run) return text.starts_with(literal);
        return text == literal;
    }
};

std::optional<LiteralShape> literal_shape(const std::vector<Token>& tokens) {
    LiteralShape shape;
    std::size_t begin = 0;
    std::size_t end = tokens.size();
    if (begin < end && tokens[begin].kind == Token::Kind::Run) shape.leading_run = true, ++begin;
    if (end > begin && tokens[end - 1].kind == Token::Kind::Run) shape.trailing_run = true, --end;
    for (std::size_t i = begin; i < end; ++i) {
        const Token& token = tokens[i];
        if ((token.kind != Token::Kind::Char && token.kind != Token::Kind::ExactChar) || token.c >= 0x80) {
            return std::nullopt;
        }
        shape.literal.push_back(static_cast<char>(token.c));
    }
    return shape;
}

// The last LIKE pattern read on this thread: a statement's literal pattern
// is read once, not once per row.
class LastLikePattern {
public:
    struct Reading {
        std::vector<Token> tokens;
        // Only for the case-sensitive comparison.
        std::optional<LiteralShape> shape;
    };

    const Reading& get(std::string_view pattern, std::optional<char32_t> escape, LikeCase mode) {
        if (!filled_ || pattern != source_ || escape != escape_ || mode != mode_) {
            source_.assign(pattern);
            escape_ = escape;
            mode_ = mode;
            reading_.tokens = mode_tokens(decode_utf8_lossy(pattern), escape, mode);
            reading_.shape = mode == LikeCase::Sensitive ? literal_shape(reading_.tokens) : std::nullopt;
            filled_ = true;
        }
        return reading_;
    }

private:
    bool filled_ = false;
    std::string source_;
    std::optional<char32_t> escape_;
    LikeCase mode_ = LikeCase::Sensitive;
    Reading reading_;
};

}  // namespace

QueryResult<bool> like_match_text(std::string_view text, std::string_view pattern, std::optional<char32_t> escape,
                                   LikeCase mode, const MatchControl& control) {
    thread_local LastLikePattern last;
    const LastLikePattern::Reading& reading = last.get(pattern, escape, mode);
    if (mode == LikeCase::SimpleLower) {
        const std::u32string lowered_text = lowered(decode_utf8_lossy(text));
        return match_like_tokens(std::u32string_view(lowered_text), reading.tokens, false, control);
    }
    const bool fold = mode == LikeCase::AsciiFold;
    if (is_ascii(text)) {
        if (reading.shape) return reading.shape->matches(text);
        return match_like_tokens(text, reading.tokens, fold, control);
    }
    const std::u32string decoded = decode_utf8_lossy(text);
    return match_like_tokens(std::u32string_view(decoded), reading.tokens, fold, control);
}

namespace {

QueryResult<SqlValue> like_operator(const CallContext& call, std::span<const SqlArg> args, bool fold_case) {
    if (args.size() < 2 || args[0].is_null() || args[1].is_null()) return SqlValue::null();
    std::optional<char32_t> escape;
    std::string scratch[3];
    if (args.size() > 2) {
        if (args[2].is_null()) return SqlValue::null();
        const std::u32string e = decode_utf8_lossy(argument_text(args[2], scratch[2]));
        if (e.size() != 1) return fail(QueryError::query_engine("ESCAPE must be a single character"));
        escape = e[0];
    }
    auto matched = like_match_text(argument_text(args[0], scratch[0]), argument_text(args[1], scratch[1]), escape,
                                    fold_case ? LikeCase::SimpleLower : LikeCase::Sensitive,
                                    MatchControl{.checkpoint = call.execution.checkpoint});
    if (!matched) return fail(std::move(matched.error()));
    return SqlValue::int64(*matched ? 1 : 0);
}

constexpr int64_t kRegexpMaxMemory = 10'485'760;
constexpr int kRegexpMaxNesting = 250;

// Group nesting outside character classes, escapes skipped.
int regexp_nesting(std::string_view pattern) {
    int depth = 0;
    int deepest = 0;
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            ++i;
        } else if (in_class) {
            if (c == ']') in_class = false;
        } else if (c == '[') {
            in_class = true;
            // A ']' right after '[' or '[^' is a member.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
        } else if (c == '(') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::string unicode_regexp_classes(std::string_view pattern) {
    // RE2's \d, \w and \s are ASCII-only; outside a class they become
    // their Unicode classes (\b stays ASCII: RE2 has no Unicode form).
    std::string out;
    out.reserve(pattern.size());
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const char e = pattern[i + 1];
            ++i;
            if (!in_class) {
                switch (e) {
                    case 'd': out += "\\p{Nd}"; continue;
                    case 'D': out += "\\P{Nd}"; continue;
                    case 'w': out += "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]"; continue;
                    case 'W': out += "[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]"; continue;
                    case 's': out += "[\\p{Z}\\t\\n\\v\\f\\r\\x{85}]"; continue;
                    case 'S': out += "[^\\p{Z}\\t\\n\\v\\f\\r\\x{85}]"; continue;
                    default: break;
                }
            }
            out += c;
            out += e;
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
        } else if (c == '[') {
            in_class = true;
            out += c;
            // A ']' right after '[' or '[^' is a member.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
            continue;
        }
        out += c;
    }
    return out;
}

namespace {

// The last pattern compiled on this thread: a statement's literal pattern is
// compiled once, not once per row. A refused pattern is remembered as such.
class CompiledRegexp {
public:
    const RE2* get(std::string_view pattern) {
        if (!compiled_ || pattern != source_) {
            source_.assign(pattern);
            compiled_ = compile(source_);
        }
        return compiled_->ok() ? compiled_.get() : nullptr;
    }

private:
    static std::unique_ptr<RE2> compile(const std::string& source) {
        const std::string valid_pattern = utf8_lossy_text(source);
        RE2::Options options;
        options.set_max_mem(kRegexpMaxMemory);
        options.set_log_errors(false);
        // Over the nesting limit: an empty pattern that fails to compile.
        if (regexp_nesting(valid_pattern) > kRegexpMaxNesting) return std::make_unique<RE2>("(", options);
        return std::make_unique<RE2>(unicode_regexp_classes(valid_pattern), options);
    }

    std::string source_;
    std::unique_ptr<RE2> compiled_;
};

}  // namespace

bool regexp_search(std::string_view pattern, std::string_view text) {
    thread_local CompiledRegexp last;
    const RE2* compiled = last.get(pattern);
    if (compiled == nullptr) return false;
    std::string mended;
    return RE2::PartialMatch(utf8_lossy_view(text, mended), *compiled);
}

QueryResult<SqlValue> regexp_body(const CallContext&, std::span<const SqlArg> args) {
    if (args.size() < 2 || args[0].is_null() || args[1].is_null()) return SqlValue::null();
    std::string scratch[2];
    return SqlValue::int64(regexp_search(argument_text(args[0], scratch[0]), argument_text(args[1], scratch[1])) ? 1 : 0);
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) out.push_back(core::next_code_point(bytes, pos));
    return out;
}

QueryResult<bool> like_match(std::u32string_view text, std::u32string_view pattern, std::optional<char32_t> escape,
                             LikeCase mode, const MatchControl& control) {
    const std::vector<Token> tokens = mode_tokens(pattern, escape, mode);
    if (mode == LikeCase::SimpleLower) {
        const std::u32string lowered_text = lowered(text);
        return match_like_tokens(std::u32string_view(lowered_text), tokens, false, control);
    }
    return match_like_tokens(text, tokens, mode == LikeCase::AsciiFold, control);
}

QueryResult<bool> glob_match(std::u32string_view pattern, std::u32string_view text, const MatchControl& control) {
    std::vector<Token> tokens;
    std::vector<CharRange> ranges;
    tokens.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size();) {
        const char32_t c = pattern[i];
        if (c == U'*') {
            if (tokens.empty() || tokens.back().kind != Token::Kind::Run) tokens.push_back({Token::Kind::Run});
            ++i;
        } else if (c == U'?') {
            tokens.push_back({Token::Kind::AnyOne});
            ++i;
        } else if (Token token; c == U'[' && glob_class(pattern, i, ranges, token, i)) {
            tokens.push_back(token);
        } else {
            tokens.push_back({Token::Kind::Char, c});
            ++i;
        }
    }
    return match_tokens(
        tokens, text,
        [&ranges](const Token& token, char32_t c) {
            switch (token.kind) {
                case Token::Kind::AnyOne: return true;
                case Token::Kind::Char: return token.c == c;
                case Token::Kind::Class: {
                    bool in = false;
                    for (std::uint32_t k = token.first; k < token.first + token.count && !in; ++k) {
                        in = ranges[k].low <= c && c <= ranges[k].high;
                    }
                    return in != token.negated;
                }
                default: return false;
            }
        },
        control);
}

QueryResult<SqlValue> like_body(const CallContext& call, std::span<const SqlArg> args) {
    return like_operator(call, args, false);
}

QueryResult<SqlValue> ilike_body(const CallContext& call, std::span<const SqlArg> args) {
    return like_operator(call, args, true);
}

QueryResult<SqlValue> like_call_body(const CallContext& call, std::span<const SqlArg> args) {
    if (args.size() < 2 || args[0].is_null() || args[1].is_null()) return SqlValue::null();
    std::optional<char32_t> escape;
    std::string scratch[3];
    if (args.size() > 2 && !args[2].is_null()) {
        const std::u32string e = decode_utf8_lossy(argument_text(args[2], scratch[2]));
        if (!e.empty()) escape = e[0];
    }
    auto matched = like_match_text(argument_text(args[1], scratch[1]), argument_text(args[0], scratch[0]), escape,
                                    LikeCase::AsciiFold, MatchControl{.checkpoint = call.execution.checkpoint});
    if (!matched) return fail(std::move(matched.error()));
    return SqlValue::int64(*matched ? 1 : 0);
}

QueryResult<SqlValue> glob_body(const CallContext& call, std::span<const SqlArg> args) {
    if (args.size() < 2 || args[0].is_null() || args[1].is_null()) return SqlValue::null();
    std::string scratch[2];
    const std::u32string pattern = decode_utf8_lossy(argument_text(args[0], scratch[0]));
    const std::u32string text = decode_utf8_lossy(argument_text(args[1], scratch[1]));
    auto matched = glob_match(pattern, text, MatchControl{.checkpoint = call.execution.checkpoint});
    if (!matched) return fail(std::move(matched.error()));
    return SqlValue::int64(*matched ? 1 : 0);
}

}  // namespace rerazuder::query::functions
