/*
 * Splits SQL text into a flat list of tokens in one left-to-right pass, keeping blanks and
 * comments as tokens. The entry points build a Tokenizer for a single call; it calls next_token,
 * which picks a scanner from the current character, and the scanner moves the cursor past the
 * token and appends it. The cursor, its line and column, and the token list are shared state, so
 * scanners advance through bump to keep them in step. The first lexical error ends the pass. How
 * "[" is read depends on the tokens already appended as well as on the dialect.
 */
#include "query/src/parser/tokenizer.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

namespace rerazuder::query::sql {

namespace {

// Words after which "[" opens a bracket-quoted identifier rather than an
// array subscript or element list (generic dialect only).
constexpr std::array<std::string_view, 24> kBracketIdentifierAfter = {
    "SELECT", "FROM", "WHERE", "JOIN", "ON", "BY", "AS", "AND", "OR", "NOT", "INTO", "UPDATE",
    "TABLE", "SET", "USING", "WHEN", "THEN", "ELSE", "HAVING", "INDEX", "VIEW", "EXISTS",
    "DISTINCT", "RETURNING",
};

// Holds only a view of the SQL, so the text must outlive the object. One instance serves one pass,
// since run moves the token list out.
class Tokenizer {
public:
    Tokenizer(std::string_view sql, Dialect dialect) : s_(sql), dialect_(dialect) {}
    Tokenizer(std::string_view sql, Dialect dialect, std::vector<Token> reuse)
        : s_(sql), dialect_(dialect), out_(std::move(reuse)) {
        // Clearing drops the old tokens but keeps the vector's capacity, so passing back an
        // earlier result can save an allocation.
        out_.clear();
    }

    // Reads only as far as the first token that is neither blank nor comment, so an error later in
    // the text goes unseen: for SELECT 'abc the result is the word SELECT. An error before that
    // token gives nullopt, the same as text that is empty or all blanks. Offset and length keep
    // their defaults here, since only run fills them.
    std::optional<Token> first_significant() {
        while (pos_ < s_.size()) {
            if (next_token()) return std::nullopt;
            for (Token& token : out_) {
                if (token.kind != TokenKind::Whitespace) return std::move(token);
            }
        }
        return std::nullopt;
    }

    tl::expected<std::vector<Token>, SqlParseError> run() {
        // About a token every two characters (words, blanks, operators); a
        // long text grows the list as it goes.
        out_.reserve(std::min<std::size_t>(s_.size() / 2 + 8, 1024));
        while (pos_ < s_.size()) {
            const std::size_t start = pos_;
            const std::size_t before = out_.size();
            if (auto err = next_token()) {
                // The tokens gathered so far are not returned with the error.
                return tl::unexpected(std::move(*err));
            }
            // Scanners do not record the byte range, so it is taken from the cursor before and
            // after the call. It covers prefix, quotes and escapes, which text lacks: E'a\n' has
            // length 6, while its text has 2 characters.
            for (std::size_t i = before; i < out_.size(); ++i) {
                out_[i].offset = static_cast<std::uint32_t>(start);
                out_[i].length = static_cast<std::uint32_t>(pos_ - start);
            }
        }
        return std::move(out_);
    }

private:
    using MaybeError = std::optional<SqlParseError>;

    // Gives '\0' past the end, so lookahead needs no bounds test. A real NUL byte looks the same,
    // so loops that run to the end of the text test pos_ instead.
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
    }
    bool has(std::size_t ahead) const { return pos_ + ahead < s_.size(); }

    // Reads without a bounds check, so the cursor must be before the end. UTF-8 continuation bytes
    // (binary 10xxxxxx) leave the column alone: a two-byte letter moves the cursor by two and the
    // column by one.
    void bump() {
        const char c = s_[pos_++];
        if (c == '\n') {
            ++loc_.line;
            loc_.column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++loc_.column;
        }
    }
    // Goes byte by byte so that line ends inside the skipped span are counted.
    void bump_n(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            bump();
        }
    }

    void push(TokenKind kind, std::string text, Location at, char quote = 0) {
        Token t;
        t.kind = kind;
        t.text = std::move(text);
        t.quote = quote;
        t.location = at;
        out_.push_back(std::move(t));
    }

    // The location is saved before moving, so the token points at its first character. len has to
    // equal the operator's length in the source, or the next token starts in the wrong place.
    void push_op(TokenKind kind, std::size_t len) {
        const Location at = loc_;
        bump_n(len);
        push(kind, std::string(), at);
    }

    void push_whitespace(WhitespaceKind kind, std::string text, Location at) {
        Token t;
        t.kind = TokenKind::Whitespace;
        t.whitespace = kind;
        t.text = std::move(text);
        t.location = at;
        out_.push_back(std::move(t));
    }

    static SqlParseError error(std::string message, Location at) {
        return SqlParseError{std::move(message), at};
    }

    // Consumes one token at the cursor, which must be before the end; an empty optional means
    // success. The location is taken before anything is consumed, so tokens and errors point at
    // the very start, including a prefix such as E or U&.
    MaybeError next_token() {
        const char c = peek();
        const Location at = loc_;
        switch (c) {
            // Form feed and vertical tab share the Space kind, so token_to_sql writes them as a
            // blank.
            case ' ':
            case '\f':
            case '\v':
                bump();
                push_whitespace(WhitespaceKind::Space, std::string(), at);
                return {};
            case '\t':
                bump();
                push_whitespace(WhitespaceKind::Tab, std::string(), at);
                return {};
            case '\n':
                bump();
                push_whitespace(WhitespaceKind::Newline, std::string(), at);
                return {};
            // CR LF makes a single Newline token, and so does a CR alone.
            case '\r':
                bump();
                if (peek() == '\n') {
                    bump();
                }
                push_whitespace(WhitespaceKind::Newline, std::string(), at);
                return {};
            case '\'':
                return quoted_string(TokenKind::SingleQuotedString, at);
            case '"':
                return quoted_identifier('"', at);
            case '`':
                if (supports_backtick_identifiers(dialect_)) {
                    return quoted_identifier('`', at);
                }
                return error("unexpected character '`'", at);
            case '[':
                if (supports_bracket_identifiers(dialect_) && bracket_starts_identifier()) {
                    return quoted_identifier('[', at);
                }
                push_op(TokenKind::LBracket, 1);
                return {};
            case '$':
                return dollar(at);
            // Digits directly after the mark belong to the placeholder: ?12 is one token, and a
            // lone ? leaves n at 1.
            case '?': {
                std::size_t n = 1;
                while (is_ascii_digit(peek(n))) {
                    ++n;
                }
                std::string text(s_.substr(pos_, n));
                bump_n(n);
                push(TokenKind::Placeholder, std::move(text), at);
                return {};
            }
            case '-':
                // The comment test comes first, so a--1 is the word a and a comment, not two minus
                // signs. A leading sign is not part of a number: -1 gives Minus, then Number.
                if (peek(1) == '-') {
                    return line_comment(at);
                }
                if (peek(1) == '>') {
                    push_op(peek(2) == '>' ? TokenKind::LongArrow : TokenKind::Arrow, peek(2) == '>' ? 3 : 2);
                    return {};
                }
                push_op(TokenKind::Minus, 1);
                return {};
            case '/':
                if (peek(1) == '*') {
                    return block_comment(at);
                }
                push_op(TokenKind::Div, 1);
                return {};
            case '<':
                // Longest operator first: if <= were tested before <=>, the text a<=>b would split
                // into <= and >.
                if (peek(1) == '=' && peek(2) == '>') {
                    push_op(TokenKind::Spaceship, 3);
                } else if (peek(1) == '=') {
                    push_op(TokenKind::LtEq, 2);
                } else if (peek(1) == '>') {
                    push_op(TokenKind::NotEq, 2);
                } else if (peek(1) == '<') {
                    push_op(TokenKind::ShiftLeft, 2);
                } else if (peek(1) == '@') {
                    push_op(TokenKind::ArrowAt, 2);
                } else {
                    push_op(TokenKind::Lt, 1);
                }
                return {};
            case '>':
                if (peek(1) == '=') {
                    push_op(TokenKind::GtEq, 2);
                } else if (peek(1) == '>') {
                    push_op(TokenKind::ShiftRight, 2);
                } else {
                    push_op(TokenKind::Gt, 1);
                }
                return {};
            case '=':
                if (peek(1) == '=') {
                    push_op(TokenKind::DoubleEq, 2);
                } else if (peek(1) == '>') {
                    push_op(TokenKind::RightArrow, 2);
                } else {
                    push_op(TokenKind::Eq, 1);
                }
                return {};
            // Here too !~* has to be tried before !~, or its star would come out as Mul.
            case '!':
                if (peek(1) == '=') {
                    push_op(TokenKind::NotEq, 2);
                } else if (peek(1) == '~' && peek(2) == '*') {
                    push_op(TokenKind::ExclamationMarkTildeAsterisk, 3);
                } else if (peek(1) == '~') {
                    push_op(TokenKind::ExclamationMarkTilde, 2);
                } else {
                    push_op(TokenKind::ExclamationMark, 1);
                }
                return {};
            case '|':
                push_op(peek(1) == '|' ? TokenKind::StringConcat : TokenKind::Pipe, peek(1) == '|' ? 2 : 1);
                return {};
            case ':':
                if (peek(1) == ':') {
                    push_op(TokenKind::DoubleColon, 2);
                } else if (peek(1) == '=') {
                    push_op(TokenKind::Assignment, 2);
                } else {
                    push_op(TokenKind::Colon, 1);
                }
                return {};
            case '~':
                push_op(peek(1) == '*' ? TokenKind::TildeAsterisk : TokenKind::Tilde, peek(1) == '*' ? 2 : 1);
                return {};
            case '#':
                // The arrows win even in a dialect where # can start a name; Sharp is the last
                // choice.
                if (peek(1) == '>') {
                    push_op(peek(2) == '>' ? TokenKind::HashLongArrow : TokenKind::HashArrow, peek(2) == '>' ? 3 : 2);
                    return {};
                }
                if (is_identifier_start(dialect_, c)) {
                    return word(at);
                }
                push_op(TokenKind::Sharp, 1);
                return {};
            case '@':
                if (peek(1) == '>') {
                    push_op(TokenKind::AtArrow, 2);
                    return {};
                }
                if (is_identifier_start(dialect_, c)) {
                    return word(at);
                }
                push_op(TokenKind::AtSign, 1);
                return {};
            case '.':
                // With a digit after it the period starts a number, as in .5; otherwise it stands
                // alone, as in t.a.
                if (is_ascii_digit(peek(1))) {
                    return number(at);
                }
                push_op(TokenKind::Period, 1);
                return {};
            case ',': push_op(TokenKind::Comma, 1); return {};
            case ';': push_op(TokenKind::Semicolon, 1); return {};
            case '(': push_op(TokenKind::LParen, 1); return {};
            case ')': push_op(TokenKind::RParen, 1); return {};
            case ']': push_op(TokenKind::RBracket, 1); return {};
            case '{': push_op(TokenKind::LBrace, 1); return {};
            case '}': push_op(TokenKind::RBrace, 1); return {};
            case '+': push_op(TokenKind::Plus, 1); return {};
            case '*': push_op(TokenKind::Mul, 1); return {};
            case '%': push_op(TokenKind::Mod, 1); return {};
            case '^': push_op(TokenKind::Caret, 1); return {};
            case '&': push_op(TokenKind::Ampersand, 1); return {};
            case '\\': push_op(TokenKind::Backslash, 1); return {};
            default:
                break;
        }
        if (is_ascii_digit(c)) {
            return number(at);
        }
        // Literal prefixes are tested before identifiers, or N'x' could be read as the word N and
        // a plain string. Only the prefix is skipped, leaving the cursor on the quote, where
        // quoted_string expects it.
        if ((c == 'U' || c == 'u') && peek(1) == '&' && peek(2) == '\'') {
            bump_n(2);
            return quoted_string(TokenKind::UnicodeString, at);
        }
        // The quote must follow the letter directly; in E 'x' the blank sends the letter on to the
        // identifier test.
        if (peek(1) == '\'') {
            if (c == 'B' || c == 'b') {
                bump();
                return quoted_string(TokenKind::ByteString, at);
            }
            if (c == 'E' || c == 'e') {
                bump();
                return quoted_string(TokenKind::EscapedString, at);
            }
            if (c == 'N' || c == 'n') {
                bump();
                return quoted_string(TokenKind::NationalString, at);
            }
            if (c == 'X' || c == 'x') {
                bump();
                return quoted_string(TokenKind::HexString, at);
            }
        }
        if (is_identifier_start(dialect_, c)) {
            return word(at);
        }
        return error(fmt::format("unexpected character '{}'", c), at);
    }

    // The caller has already accepted the first character, so the scan starts at 1. Keywords are
    // not told apart from names here; quote stays 0, which lets is_keyword match the word later.
    MaybeError word(Location at) {
        std::size_t n = 1;
        while (has(n) && is_identifier_part(dialect_, s_[pos_ + n])) {
            ++n;
        }
        std::string text(s_.substr(pos_, n));
        bump_n(n);
        push(TokenKind::Word, std::move(text), at);
        return {};
    }

    // Takes digits, an optional fraction and an optional exponent. The first loop may match
    // nothing, since a number can start with a period: for .5e3, n goes from 0 to 1 at the period,
    // 2 after the 5 and 4 after the exponent.
    MaybeError number(Location at) {
        std::size_t n = 0;
        while (is_ascii_digit(peek(n))) {
            ++n;
        }
        if (peek(n) == '.') {
            ++n;
            while (is_ascii_digit(peek(n))) {
                ++n;
            }
        }
        if (peek(n) == 'e' || peek(n) == 'E') {
            // The exponent counts only if a digit follows, so m looks ahead while n stays put.
            // 1e+5 is one number of four characters; in 1e+x the number is just 1 and the e starts
            // the next token.
            std::size_t m = n + 1;
            if (peek(m) == '+' || peek(m) == '-') {
                ++m;
            }
            if (is_ascii_digit(peek(m))) {
                n = m;
                while (is_ascii_digit(peek(n))) {
                    ++n;
                }
            }
        }
        std::string text(s_.substr(pos_, n));
        bump_n(n);
        push(TokenKind::Number, std::move(text), at);
        return {};
    }

    // At the opening quote of a '...' run; E strings take backslash escapes.
    MaybeError quoted_string(TokenKind kind, Location at) {
        const bool escapes = kind == TokenKind::EscapedString;
        bump();
        std::string value;
        while (pos_ < s_.size()) {
            const char c = peek();
            // A quote ends the literal only when no second quote follows: 'it''s' gives it's. This
            // holds for E strings too.
            if (c == '\'') {
                if (peek(1) == '\'') {
                    value.push_back('\'');
                    bump_n(2);
                    continue;
                }
                bump();
                push(kind, std::move(value), at);
                return {};
            }
            // Taking the backslash and the next character as a pair keeps an escaped quote from
            // ending the string: E'a\'b' gives a'b. In the other kinds a backslash is an ordinary
            // character. A backslash that ends the text has no partner, so it is taken as is and
            // the loop runs out into the error below.
            if (escapes && c == '\\' && has(1)) {
                value.push_back(unescape(peek(1)));
                bump_n(2);
                continue;
            }
            value.push_back(c);
            bump();
        }
        // The error points at the start of the literal, not at the end of the text, where the scan
        // stopped.
        return error("unterminated string literal", at);
    }

    // Reverses append_escaped_e_string. The default covers the backslash and the quote, and drops
    // the backslash of an unlisted escape: \q gives q.
    static char unescape(char c) {
        switch (c) {
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case 'b': return '\b';
            case 'f': return '\f';
            case '0': return '\0';
            default: return c;
        }
    }

    // Doubling works on the closing character, so [a]]b] gives the name a]b. Storing the opening
    // character in quote keeps the word from matching as a keyword and lets token_to_sql restore
    // the same quoting.
    MaybeError quoted_identifier(char open, Location at) {
        const char close = open == '[' ? ']' : open;
        bump();
        std::string value;
        while (pos_ < s_.size()) {
            const char c = peek();
            if (c == close) {
                if (peek(1) == close) {
                    value.push_back(close);
                    bump_n(2);
                    continue;
                }
                bump();
                push(TokenKind::Word, std::move(value), at, open);
                return {};
            }
            value.push_back(c);
            bump();
        }
        return error(fmt::format("unterminated quoted identifier, expected {}", close), at);
    }

    // Tokens after which "[" subscripts a value.
    static bool is_value_end(TokenKind kind) {
        switch (kind) {
            case TokenKind::RParen:
            case TokenKind::RBracket:
            case TokenKind::Number:
            case TokenKind::SingleQuotedString:
            case TokenKind::NationalString:
            case TokenKind::EscapedString:
            case TokenKind::HexString:
            case TokenKind::UnicodeString:
            case TokenKind::ByteString:
            case TokenKind::DollarQuotedString:
            case TokenKind::Placeholder: return true;
            default: return false;
        }
    }

    // "[" opens a bracket-quoted identifier unless it follows a value (an
    // identifier, type name, literal or closing bracket) or starts an
    // element list.
    bool bracket_starts_identifier() const {
        // If the next character cannot start a name, or is @ or #, the bracket is an operator
        // whatever came before it.
        const char next = peek(1);
        if (!is_identifier_start(dialect_, next) || next == '@' || next == '#') {
            return false;
        }
        // Looks for the last token that is neither blank nor comment, so arr [i] is judged like
        // arr[i].
        for (auto it = out_.rbegin(); it != out_.rend(); ++it) {
            if (it->kind == TokenKind::Whitespace) {
                continue;
            }
            if (it->kind == TokenKind::Word) {
                // After a word the keyword list decides: SELECT [a] opens a name, while arr[i] is
                // a subscript. A quoted word is not a keyword, so a bracket after "from" in double
                // quotes subscripts it.
                return it->is_any_keyword(kBracketIdentifierAfter);
            }
            // After a comma or an operator the bracket opens a name, as in SELECT a, [b]; after a
            // literal, ) or ] it subscripts.
            return !is_value_end(it->kind);
        }
        return true;
    }

    // Tells apart a quoted body ($tag$...$tag$ or $$...$$), a placeholder such as $1, and a stray
    // dollar, which is an error. n counts the dollar plus the letters, digits and underscores
    // after it.
    MaybeError dollar(Location at) {
        std::size_t n = 1;
        while (has(n) && (is_ascii_letter(s_[pos_ + n]) || is_ascii_digit(s_[pos_ + n]) || s_[pos_ + n] == '_')) {
            ++n;
        }
        const std::string_view tag = s_.substr(pos_ + 1, n - 1);
        // A tag may not start with a digit, so $1$ does not open a quoted body; the placeholder $1
        // ends before the second dollar.
        const bool numeric = !tag.empty() && is_ascii_digit(tag[0]);
        if (peek(n) == '$' && !numeric) {
            // The delimiter includes both dollars, so $a$x$b$y$a$ closes at the final $a$ and
            // keeps x$b$y as its body. For $$, n is 1, the tag is empty and the body starts two
            // bytes in.
            const std::string delimiter(s_.substr(pos_, n + 1));
            const std::size_t body_start = pos_ + n + 1;
            const std::size_t close = s_.find(delimiter, body_start);
            if (close == std::string_view::npos) {
                return error("unterminated dollar-quoted string", at);
            }
            Token t;
            t.kind = TokenKind::DollarQuotedString;
            t.text = std::string(s_.substr(body_start, close - body_start));
            t.tag = std::string(tag);
            t.location = at;
            // Stepping through bump keeps line numbers right when the body spans lines. For
            // $a$hi$a$ at position 0, close is 5 and the delimiter has 3 bytes, so the cursor
            // moves 8.
            bump_n(close + delimiter.size() - pos_);
            out_.push_back(std::move(t));
            return {};
        }
        if (n == 1) {
            return error("unexpected character '$'", at);
        }
        std::string text(s_.substr(pos_, n));
        bump_n(n);
        push(TokenKind::Placeholder, std::move(text), at);
        return {};
    }

    // Stops before the line end, which then becomes its own Newline token. Reaching the end of the
    // text also ends the comment, without an error.
    MaybeError line_comment(Location at) {
        bump_n(2);
        const std::size_t start = pos_;
        while (pos_ < s_.size() && peek() != '\n' && peek() != '\r') {
            bump();
        }
        push_whitespace(WhitespaceKind::LineComment, std::string(s_.substr(start, pos_ - start)), at);
        return {};
    }

    MaybeError block_comment(Location at) {
        bump_n(2);
        const std::size_t start = pos_;
        int depth = 1;
        while (pos_ < s_.size()) {
            if (peek() == '*' && peek(1) == '/') {
                if (--depth == 0) {
                    std::string text(s_.substr(start, pos_ - start));
                    bump_n(2);
                    push_whitespace(WhitespaceKind::BlockComment, std::move(text), at);
                    return {};
                }
                bump_n(2);
            } else if (peek() == '/' && peek(1) == '*') {
                ++depth;
                bump_n(2);
            } else {
                bump();
            }
        }
        return error("unterminated block comment", at);
    }

    std::string_view s_;
    Dialect dialect_;
    std::size_t pos_ = 0;
    // Line and column of pos_; bump changes both together, so pos_ should not be set directly.
    Location loc_;
    // Also read during the pass by bracket_starts_identifier, so tokens must stay in source order.
    std::vector<Token> out_;
};

}  // namespace

// The tokens hold copies of their text, so sql needs to live only for the duration of the call.
tl::expected<std::vector<Token>, SqlParseError> tokenize(std::string_view sql, Dialect dialect) {
    return Tokenizer(sql, dialect).run();
}

// Only the storage of reuse matters; its tokens are discarded and do not appear in the result.
tl::expected<std::vector<Token>, SqlParseError> tokenize(std::string_view sql, Dialect dialect,
                                                         std::vector<Token> reuse) {
    return Tokenizer(sql, dialect, std::move(reuse)).run();
}

std::optional<Token> first_significant_token(std::string_view sql, Dialect dialect) {
    return Tokenizer(sql, dialect).first_significant();
}

}  // namespace rerazuder::query::sql
