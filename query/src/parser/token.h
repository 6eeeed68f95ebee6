#pragma once

#include <span>
#include <string>
#include <string_view>

#include "query/src/parser/parse_error.h"

namespace rerazuder::query::sql {

enum class TokenKind {
    Word,                // identifier or keyword; `quote` tells the quoting
    Number,              // kept as written
    SingleQuotedString,  // 'x'; text is the value with doubled quotes undone
    NationalString,      // N'x'
    EscapedString,       // E'x'; text is the value with backslash escapes undone
    HexString,           // X'x'; text is the digits as written
    UnicodeString,       // U&'x'; text is the body with doubled quotes undone, escapes kept
    ByteString,          // B'x'; text is the body with doubled quotes undone
    DollarQuotedString,  // $tag$x$tag$; text is the body, `tag` the tag
    Placeholder,         // ? or $n
    Whitespace,          // blanks and comments, see `whitespace`
    Comma,
    Semicolon,
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Period,
    Colon,
    DoubleColon,
    Assignment,  // :=
    RightArrow,  // =>
    Eq,
    DoubleEq,
    NotEq,  // <> or !=
    Lt,
    Gt,
    LtEq,
    GtEq,
    Spaceship,  // <=>
    Plus,
    Minus,
    Mul,
    Div,
    Mod,
    StringConcat,  // ||
    Caret,
    Ampersand,
    Pipe,
    Tilde,
    TildeAsterisk,
    ExclamationMarkTilde,
    ExclamationMarkTildeAsterisk,
    ExclamationMark,
    ShiftLeft,
    ShiftRight,
    Arrow,          // ->
    LongArrow,      // ->>
    HashArrow,      // #>
    HashLongArrow,  // #>>
    AtArrow,        // @>
    ArrowAt,        // <@
    Sharp,
    AtSign,
    Backslash,
    EndOfInput,  // never produced by the tokenizer; the parser's end marker
};

enum class WhitespaceKind {
    Space,
    Newline,
    Tab,
    LineComment,   // text is the comment after "--", without the line end
    BlockComment,  // text is the comment between "/*" and "*/"
};

struct Token {
    TokenKind kind = TokenKind::Word;
    std::string text;
    // Word: 0 when unquoted, else the opening quote: '"', '`' or '['.
    char quote = 0;
    std::string tag;  // DollarQuotedString only
    WhitespaceKind whitespace = WhitespaceKind::Space;
    Location location;
    // The token's bytes in the text: where they start and how many.
    std::uint32_t offset = 0;
    std::uint32_t length = 0;

    bool is_word() const { return kind == TokenKind::Word; }
    // An unquoted word equal to `keyword`, ignoring ASCII letter case.
    bool is_keyword(std::string_view keyword) const;
    // An unquoted word equal to one of `keywords`, ignoring ASCII letter case.
    bool is_any_keyword(std::span<const std::string_view> keywords) const;
};

// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b);

// The token as it would be written in SQL (quotes and escapes restored).
std::string token_to_sql(const Token& token);

}  // namespace rerazuder::query::sql
