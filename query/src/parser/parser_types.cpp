/*
 * Reads one SQL data type from the token stream and builds a DataType tree from it. The leading
 * word and the token behind it pick one of three forms: an ENUM list, an angle-bracket ARRAY, or a
 * name with optional arguments and suffix. The angle form calls the same routine again for its
 * element type. After the last two forms, trailing square brackets wrap the finished type in
 * further Array nodes. A failure at any step goes back to the caller in the Result in place of a
 * type.
 */
#include <array>

#include "query/src/parser/parser_internal.h"
#include "query/src/parser/quoting.h"

namespace rerazuder::query::sql::detail {

namespace {

// Type names printed in capitals; any other name prints as written.
constexpr std::array<std::string_view, 54> kKnownTypes = {
    "INT",      "INTEGER",    "TINYINT",   "SMALLINT",  "MEDIUMINT", "BIGINT",   "INT2",       "INT4",
    "INT8",     "INT16",      "INT32",     "INT64",     "REAL",      "FLOAT",    "FLOAT4",     "FLOAT8",
    "FLOAT64",  "DOUBLE",     "TEXT",      "BLOB",      "BYTES",     "BYTEA",    "STRING",     "BINARY",
    "VARBINARY", "VARCHAR",   "NVARCHAR",  "CHAR",      "CHARACTER", "NCHAR",    "CLOB",       "BOOL",
    "BOOLEAN",  "DATE",       "TIME",      "DATETIME",  "TIMESTAMP", "TIMESTAMPTZ", "INTERVAL", "UUID",
    "UNIQUEIDENTIFIER", "JSON", "JSONB",   "LIST",      "ARRAY",     "DECIMAL",  "NUMERIC",    "DEC",
    "NUMBER",   "SERIAL",     "BIGSERIAL", "TINYTEXT",  "MEDIUMTEXT", "LONGTEXT",
};

bool is_known_type(const Token& t) { return t.is_any_keyword(kKnownTypes); }

// The comparison is exact, so the name has to be in capitals already. INT8 is not in this set, so
// an UNSIGNED behind it stays unread.
bool is_integer_type(std::string_view upper) {
    return upper == "INT" || upper == "INTEGER" || upper == "TINYINT" || upper == "SMALLINT" ||
           upper == "MEDIUMINT" || upper == "BIGINT";
}

}  // namespace

Result<DataType> Parser::parse_data_type() {
    SQL_ENTER();
    DataType type;
    const Token& first = peek();
    if (first.kind != TokenKind::Word) {
        return tl::unexpected(error_expected("a data type"));
    }
    // Without the parenthesis, ENUM is not special: it is also absent from kKnownTypes, so it is
    // read as an ordinary object name.
    if (first.is_keyword("ENUM") && peek_kind(TokenKind::LParen, 1)) {
        next();
        next();
        type.kind = DataTypeKind::Enumeration;
        type.name = "ENUM";
        do {
            SQL_TRY(Literal member, parse_string_literal());
            type.members.push_back(std::move(member.value));
            // 'name' = value: the value is read and dropped.
            if (consume(TokenKind::Eq)) {
                // The sign is a token of its own, so 'a' = -1 needs this step before the number.
                consume(TokenKind::Minus);
                if (!peek_kind(TokenKind::Number)) return tl::unexpected(error_expected("an ENUM member value"));
                next();
            }
        } while (consume(TokenKind::Comma));
        SQL_CHECK(expect(TokenKind::RParen, ")"));
        return type;
    }
    if (first.is_keyword("ARRAY") && peek_kind(TokenKind::Lt, 1)) {
        next();
        next();
        SQL_TRY(DataType element, parse_data_type());
        // In ARRAY<ARRAY<INT>> two closing angles stand side by side, and each level of the
        // recursion takes one.
        SQL_CHECK(expect_closing_angle());
        type.kind = DataTypeKind::AngleArray;
        type.name = "ARRAY";
        type.element = Box<DataType>(std::move(element));
    } else {
        if (is_known_type(first)) {
            // Capitals here let the exact name comparisons below work for input such as
            // "timestamp".
            type.name = ascii_upper(next().text);
            if (type.name == "DOUBLE" && parse_keyword("PRECISION")) {
                type.name = "DOUBLE PRECISION";
            } else if ((type.name == "CHARACTER" || type.name == "CHAR") && parse_keyword("VARYING")) {
                type.name += " VARYING";
            }
        } else {
            SQL_TRY(ObjectName name, parse_object_name());
            for (std::size_t i = 0; i < name.parts.size(); ++i) {
                if (i > 0) {
                    type.name += ".";
                }
                if (name.parts[i].quote == 0) {
                    type.name += name.parts[i].value;
                } else {
                    // The name is one flat string that the printer writes out unchanged, so the
                    // quotes have to go in now.
                    append_quoted(type.name, name.parts[i].value, name.parts[i].quote);
                }
            }
        }
        if (consume(TokenKind::LParen)) {
            // Kept apart from args so that empty parentheses are still printed when args is empty.
            type.has_parens = true;
            if (!peek_kind(TokenKind::RParen)) {
                do {
                    const Token& arg = peek();
                    if (arg.kind != TokenKind::Number && arg.kind != TokenKind::Word &&
                        arg.kind != TokenKind::SingleQuotedString) {
                        return tl::unexpected(error_expected("a type argument"));
                    }
                    type.args.push_back(token_to_sql(next()));
                } while (consume(TokenKind::Comma));
            }
            SQL_CHECK(expect(TokenKind::RParen, ")"));
        }
        // The suffix follows the arguments, as in TIMESTAMP(3) WITH TIME ZONE, so it is looked for
        // only after the closing parenthesis.
        if (type.name == "TIMESTAMP" || type.name == "TIME") {
            if (parse_keywords({"WITH", "TIME", "ZONE"})) {
                type.suffix = "WITH TIME ZONE";
            } else if (parse_keywords({"WITHOUT", "TIME", "ZONE"})) {
                type.suffix = "WITHOUT TIME ZONE";
            }
        } else if (is_integer_type(type.name) && parse_keyword("UNSIGNED")) {
            type.suffix = "UNSIGNED";
        }
    }
    // The loop does not recurse, but each bracket pair makes the tree one level deeper, and the
    // printer walks that tree recursively. The guard limits the depth.
    ChainGuard chain(*this);
    while (peek_kind(TokenKind::LBracket)) {
        if (!chain.link()) {
            return tl::unexpected(depth_error());
        }
        next();
        DataType array;
        array.kind = DataTypeKind::Array;
        if (peek_kind(TokenKind::Number)) {
            array.array_size = next().text;
        }
        SQL_CHECK(expect(TokenKind::RBracket, "]"));
        // The type read so far becomes the element and the new node takes its place. INT[3][] ends
        // as an unsized Array around an Array of size 3 around INT.
        array.element = Box<DataType>(std::move(type));
        type = std::move(array);
    }
    return type;
}

}  // namespace rerazuder::query::sql::detail
