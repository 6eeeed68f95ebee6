/*
 * Parses SQL expressions by precedence climbing and builds the syntax tree bottom-up. parse_expr
 * starts parse_subexpr at level 0; that reads one operand through parse_prefix, then lets
 * parse_infix wrap it for as long as next_precedence reports a tighter operator than the caller's
 * level. Operands, call arguments, window clauses and CASE branches recurse into the same loop, so
 * nesting needs no separate grammar. The methods share the parser's token cursor, and many of them
 * peek first because a consumed token is not put back.
 */
#include <array>

#include "query/src/parser/parser_internal.h"

namespace rerazuder::query::sql::detail {

namespace {

// Binding strengths: a higher number binds tighter, and next_precedence returns 0 for a token that
// continues no expression, so every level here must stay above 0. The gaps matter only through
// their order. With AND at 10 and OR at 5, "a OR b AND c" groups as a OR (b AND c).
constexpr int kOrPrec = 5;
constexpr int kXorPrec = 6;
constexpr int kAndPrec = 10;
constexpr int kNotPrec = 15;
constexpr int kIsPrec = 17;
constexpr int kComparePrec = 20;
constexpr int kPipePrec = 21;
constexpr int kCaretPrec = 22;
constexpr int kAmpersandPrec = 23;
constexpr int kShiftPrec = 24;
constexpr int kOtherOpPrec = 25;
constexpr int kAddPrec = 30;
constexpr int kMulPrec = 40;
constexpr int kUnaryPrec = 45;
constexpr int kPostfixPrec = 50;

// Words that cannot start an expression as a plain column name.
constexpr std::array<std::string_view, 32> kReservedForExpression = {
    "SELECT", "FROM",   "WHERE", "GROUP", "HAVING",    "ORDER",  "LIMIT",  "OFFSET",
    "UNION",  "EXCEPT", "INTERSECT", "JOIN", "ON",     "USING",  "AS",     "INTO",
    "SET",    "WHEN",   "THEN",  "ELSE",  "END",       "AND",    "OR",     "IS",
    "IN",     "BETWEEN", "LIKE", "ILIKE", "FETCH",     "FOR",    "RETURNING", "WINDOW",
};

// Keyword functions written without an argument list.
constexpr std::array<std::string_view, 9> kParenlessFunctions = {
    "CURRENT_TIMESTAMP", "CURRENT_DATE", "CURRENT_TIME", "LOCALTIME", "LOCALTIMESTAMP",
    "CURRENT_USER",      "SESSION_USER", "CURRENT_ROLE", "USER",
};

// These words form a typed literal only when a string token follows, as in DATE '2024-01-31';
// otherwise they remain usable as column or function names.
constexpr std::array<std::string_view, 5> kTypedStringTypes = {"DATE", "TIME", "TIMESTAMP", "DATETIME", "JSON"};

constexpr std::array<std::string_view, 16> kIntervalUnits = {
    "YEAR", "YEARS", "MONTH", "MONTHS", "WEEK", "WEEKS", "DAY", "DAYS",
    "HOUR", "HOURS", "MINUTE", "MINUTES", "SECOND", "SECONDS", "MILLISECOND", "MICROSECOND",
};

// Maps symbol tokens to operators and knows nothing of their strength. A new operator needs an
// entry here and in next_precedence: without the latter the loop stops before it, and without the
// former parse_infix fails with "an operator" expected. Brackets and "::" are absent because
// parse_infix handles them before asking.
std::optional<BinaryOperator> binary_operator_for(TokenKind kind) {
    switch (kind) {
        case TokenKind::Plus: return BinaryOperator::Plus;
        case TokenKind::Minus: return BinaryOperator::Minus;
        case TokenKind::Mul: return BinaryOperator::Multiply;
        case TokenKind::Div: return BinaryOperator::Divide;
        case TokenKind::Mod: return BinaryOperator::Modulo;
        case TokenKind::StringConcat: return BinaryOperator::StringConcat;
        case TokenKind::Gt: return BinaryOperator::Gt;
        case TokenKind::Lt: return BinaryOperator::Lt;
        case TokenKind::GtEq: return BinaryOperator::GtEq;
        case TokenKind::LtEq: return BinaryOperator::LtEq;
        case TokenKind::Eq: return BinaryOperator::Eq;
        case TokenKind::DoubleEq: return BinaryOperator::DoubleEq;
        case TokenKind::NotEq: return BinaryOperator::NotEq;
        case TokenKind::Spaceship: return BinaryOperator::Spaceship;
        case TokenKind::Pipe: return BinaryOperator::BitwiseOr;
        case TokenKind::Ampersand: return BinaryOperator::BitwiseAnd;
        case TokenKind::Caret: return BinaryOperator::BitwiseXor;
        case TokenKind::ShiftLeft: return BinaryOperator::ShiftLeft;
        case TokenKind::ShiftRight: return BinaryOperator::ShiftRight;
        case TokenKind::Arrow: return BinaryOperator::Arrow;
        case TokenKind::LongArrow: return BinaryOperator::LongArrow;
        case TokenKind::HashArrow: return BinaryOperator::HashArrow;
        case TokenKind::HashLongArrow: return BinaryOperator::HashLongArrow;
        case TokenKind::AtArrow: return BinaryOperator::AtArrow;
        case TokenKind::ArrowAt: return BinaryOperator::ArrowAt;
        case TokenKind::Tilde: return BinaryOperator::RegexMatch;
        case TokenKind::TildeAsterisk: return BinaryOperator::RegexIMatch;
        case TokenKind::ExclamationMarkTilde: return BinaryOperator::RegexNotMatch;
        case TokenKind::ExclamationMarkTildeAsterisk: return BinaryOperator::RegexNotIMatch;
        default: return std::nullopt;
    }
}

// Selects the operators that may be followed by ANY, ALL or SOME with a parenthesized operand.
bool is_comparison(BinaryOperator op) {
    switch (op) {
        case BinaryOperator::Gt:
        case BinaryOperator::Lt:
        case BinaryOperator::GtEq:
        case BinaryOperator::LtEq:
        case BinaryOperator::Eq:
        case BinaryOperator::DoubleEq:
        case BinaryOperator::NotEq:
        case BinaryOperator::Spaceship: return true;
        default: return false;
    }
}

Expr make(Expr::Node node) { return Expr{std::move(node)}; }

}  // namespace

// Tests the token at the given distance without consuming anything. Callers use it to tell a
// subquery from an expression or a column list after an opening parenthesis.
bool Parser::starts_query(std::size_t ahead) const {
    return peek_keyword("SELECT", ahead) || peek_keyword("WITH", ahead) || peek_keyword("VALUES", ahead);
}

Result<Expr> Parser::parse_expr() { return parse_subexpr(0); }

// Reads an expression made of operators stronger than the given level. For "1 + 2 * 3" the right
// side of + is read at level 30, and * at 40 is stronger, so it yields 1 + (2 * 3). For "1 - 2 -
// 3" the second minus is at 30, not above 30, so the inner call stops and the outer loop builds (1
// - 2) - 3.
Result<Expr> Parser::parse_subexpr(int precedence) {
    SQL_ENTER();
    SQL_TRY(Expr expr, parse_prefix());
    // Each pass makes the tree so far the child of a new node, so a long chain such as 1 + 1 + 1
    // grows deep without deeper recursion. The guard counts these passes separately and turns a
    // refused link into the depth error.
    ChainGuard chain(*this);
    while (true) {
        const int next_prec = next_precedence();
        // The equal case must stop too; that is what makes operators of one level group to the
        // left.
        if (next_prec <= precedence) {
            break;
        }
        if (!chain.link()) {
            return tl::unexpected(depth_error());
        }
        SQL_TRY(expr, parse_infix(std::move(expr), next_prec));
    }
    return expr;
}

// Looks at the next token, and for NOT at the one after it, without consuming either. The result
// drives the loop in parse_subexpr, and 0 ends it even at the outermost level, which is how an
// expression stops before FROM, a comma or a closing parenthesis.
int Parser::next_precedence() const {
    const Token& t = peek();
    switch (t.kind) {
        case TokenKind::Word: {
            // A quoted word is a name even when it spells an operator, so it ends the expression.
            if (t.quote != 0) {
                return 0;
            }
            if (t.is_keyword("OR")) return kOrPrec;
            if (t.is_keyword("XOR")) return kXorPrec;
            if (t.is_keyword("AND")) return kAndPrec;
            if (t.is_keyword("IS")) return kIsPrec;
            // After an operand, NOT is only the start of a negated test such as NOT IN or NOT
            // LIKE. Any other follower gives 0 and leaves NOT unread.
            if (t.is_keyword("NOT")) {
                const Token& n = peek(1);
                if (n.is_keyword("IN") || n.is_keyword("BETWEEN") || n.is_keyword("LIKE") || n.is_keyword("ILIKE") ||
                    n.is_keyword("GLOB") || n.is_keyword("REGEXP") || n.is_keyword("SIMILAR") ||
                    n.is_keyword("MATCH")) {
                    return kComparePrec;
                }
                return 0;
            }
            if (t.is_keyword("IN") || t.is_keyword("BETWEEN") || t.is_keyword("LIKE") || t.is_keyword("ILIKE") ||
                t.is_keyword("GLOB") || t.is_keyword("REGEXP") || t.is_keyword("SIMILAR") || t.is_keyword("MATCH")) {
                return kComparePrec;
            }
            if (t.is_keyword("COLLATE")) return kPostfixPrec;
            return 0;
        }
        case TokenKind::Eq:
        case TokenKind::DoubleEq:
        case TokenKind::NotEq:
        case TokenKind::Lt:
        case TokenKind::Gt:
        case TokenKind::LtEq:
        case TokenKind::GtEq:
        case TokenKind::Spaceship: return kComparePrec;
        case TokenKind::Pipe: return kPipePrec;
        case TokenKind::Caret: return kCaretPrec;
        case TokenKind::Ampersand: return kAmpersandPrec;
        case TokenKind::ShiftLeft:
        case TokenKind::ShiftRight: return kShiftPrec;
        case TokenKind::StringConcat:
        case TokenKind::Arrow:
        case TokenKind::LongArrow:
        case TokenKind::HashArrow:
        case TokenKind::HashLongArrow:
        case TokenKind::AtArrow:
        case TokenKind::ArrowAt:
        case TokenKind::Tilde:
        case TokenKind::TildeAsterisk:
        case TokenKind::ExclamationMarkTilde:
        case TokenKind::ExclamationMarkTildeAsterisk: return kOtherOpPrec;
        case TokenKind::Plus:
        case TokenKind::Minus: return kAddPrec;
        case TokenKind::Mul:
        case TokenKind::Div:
        case TokenKind::Mod: return kMulPrec;
        case TokenKind::DoubleColon:
        case TokenKind::LBracket: return kPostfixPrec;
        default: return 0;
    }
}

// Consumes one operator with its right side and returns a node that owns the left operand. The
// caller passes the operator's own level, which becomes the minimum for the right operand. The
// word list here must match the one in next_precedence, or a word accepted there ends in the error
// at the bottom of this branch.
Result<Expr> Parser::parse_infix(Expr left, int precedence) {
    const Token& t = peek();
    if (t.kind == TokenKind::Word) {
        if (parse_keyword("OR")) {
            SQL_TRY(Expr right, parse_subexpr(precedence));
            return make(BinaryOp{std::move(left), BinaryOperator::Or, std::move(right)});
        }
        if (parse_keyword("XOR")) {
            SQL_TRY(Expr right, parse_subexpr(precedence));
            return make(BinaryOp{std::move(left), BinaryOperator::Xor, std::move(right)});
        }
        if (parse_keyword("AND")) {
            SQL_TRY(Expr right, parse_subexpr(precedence));
            return make(BinaryOp{std::move(left), BinaryOperator::And, std::move(right)});
        }
        if (parse_keyword("COLLATE")) {
            SQL_TRY(ObjectName collation, parse_object_name());
            return make(Collate{std::move(left), std::move(collation)});
        }
        if (parse_keyword("IS")) {
            // Negation is stored as a flag on the test, so IS NOT NULL is one node and not a NOT
            // around IS NULL.
            const bool negated = parse_keyword("NOT");
            if (parse_keyword("NULL")) return make(IsTest{std::move(left), IsKind::Null, negated});
            if (parse_keyword("TRUE")) return make(IsTest{std::move(left), IsKind::True, negated});
            if (parse_keyword("FALSE")) return make(IsTest{std::move(left), IsKind::False, negated});
            if (parse_keyword("UNKNOWN")) return make(IsTest{std::move(left), IsKind::Unknown, negated});
            if (parse_keywords({"DISTINCT", "FROM"})) {
                // Level 17 lets comparisons into the right side but keeps AND out: "a IS DISTINCT
                // FROM b AND c" becomes (a IS DISTINCT FROM b) AND c.
                SQL_TRY(Expr right, parse_subexpr(kIsPrec));
                return make(IsDistinctFrom{std::move(left), std::move(right), negated});
            }
            return tl::unexpected(error_expected("NULL, TRUE, FALSE, UNKNOWN or DISTINCT FROM after IS"));
        }
        // OR, XOR, AND, COLLATE and IS have returned by now, so a NOT at this point belongs to the
        // test that follows and is recorded in its node.
        const bool negated = parse_keyword("NOT");
        if (parse_keyword("IN")) {
            SQL_CHECK(expect(TokenKind::LParen, "( after IN"));
            if (starts_query()) {
                SQL_TRY(Query q, parse_query());
                SQL_CHECK(expect(TokenKind::RParen, ")"));
                return make(InSubquery{std::move(left), std::move(q), negated});
            }
            std::vector<Expr> list;
            // "IN ()" is accepted and gives an empty list. The check comes first because
            // parse_expr rejects a closing parenthesis.
            if (!peek_kind(TokenKind::RParen)) {
                SQL_TRY(list, parse_expr_list());
            }
            SQL_CHECK(expect(TokenKind::RParen, ")"));
            return make(InList{std::move(left), std::move(list), negated});
        }
        if (parse_keyword("BETWEEN")) {
            // Both bounds are read at comparison level, so the AND between them, at 10, ends the
            // low bound and is not taken as a logical operator. In "x BETWEEN 1 AND 2 AND y" the
            // second AND likewise ends the high bound and joins the whole test with y.
            SQL_TRY(Expr low, parse_subexpr(kComparePrec));
            SQL_CHECK(expect_keyword("AND"));
            SQL_TRY(Expr high, parse_subexpr(kComparePrec));
            return make(Between{std::move(left), negated, std::move(low), std::move(high)});
        }
        std::optional<LikeKind> like;
        if (parse_keyword("LIKE")) {
            like = LikeKind::Like;
        } else if (parse_keyword("ILIKE")) {
            like = LikeKind::ILike;
        } else if (parse_keyword("GLOB")) {
            like = LikeKind::Glob;
        } else if (parse_keyword("REGEXP")) {
            like = LikeKind::Regexp;
        } else if (parse_keyword("MATCH")) {
            like = LikeKind::Match;
        } else if (parse_keyword("SIMILAR")) {
            SQL_CHECK(expect_keyword("TO"));
            like = LikeKind::SimilarTo;
        }
        if (like) {
            // ESCAPE has precedence 0, so it ends the pattern and can be checked for next. An
            // absent ESCAPE leaves the optional empty.
            SQL_TRY(Expr pattern, parse_subexpr(kComparePrec));
            std::optional<Box<Expr>> escape;
            if (parse_keyword("ESCAPE")) {
                SQL_TRY(Expr e, parse_subexpr(kComparePrec));
                escape = Box<Expr>(std::move(e));
            }
            return make(Like{*like, negated, std::move(left), std::move(pattern), std::move(escape)});
        }
        return tl::unexpected(error_expected("an operator"));
    }
    if (consume(TokenKind::LBracket)) {
        // The closing bracket delimits the index, so it is parsed from level 0 and may hold any
        // expression, OR included.
        SQL_TRY(Expr index, parse_expr());
        SQL_CHECK(expect(TokenKind::RBracket, "]"));
        return make(Subscript{std::move(left), std::move(index)});
    }
    if (consume(TokenKind::DoubleColon)) {
        SQL_TRY(DataType type, parse_data_type());
        return make(Cast{CastKind::DoubleColon, std::move(left), std::move(type)});
    }
    // The token is still unconsumed here, since none of the tests above matched it.
    const std::optional<BinaryOperator> op = binary_operator_for(t.kind);
    if (!op) {
        return tl::unexpected(error_expected("an operator"));
    }
    next();
    // The operator is already consumed, so offset 0 is the quantifier and offset 1 its
    // parenthesis. Without the parenthesis, ANY is read as an ordinary operand; after a
    // non-comparison such as +, "ANY(x)" is read as a function call.
    if (is_comparison(*op) && peek_kind(TokenKind::LParen, 1) &&
        (peek_keyword("ANY") || peek_keyword("ALL") || peek_keyword("SOME"))) {
        const Quantifier quantifier =
            peek_keyword("ANY") ? Quantifier::Any : (peek_keyword("ALL") ? Quantifier::All : Quantifier::Some);
        next();
        next();
        Expr right;
        // Both "= ANY (SELECT ...)" and "= ANY (expr)" are allowed; the query form is wrapped in a
        // Subquery so that the node holds an Expr either way.
        if (starts_query()) {
            SQL_TRY(Query q, parse_query());
            right = make(Subquery{std::move(q)});
        } else {
            SQL_TRY(right, parse_expr());
        }
        SQL_CHECK(expect(TokenKind::RParen, ")"));
        return make(QuantifiedComparison{std::move(left), *op, quantifier, std::move(right)});
    }
    // Passing the operator's own level makes equal operators associate to the left.
    SQL_TRY(Expr right, parse_subexpr(precedence));
    return make(BinaryOp{std::move(left), *op, std::move(right)});
}

Result<std::vector<Expr>> Parser::parse_expr_list() {
    return parse_comma_list([&] { return parse_expr(); });
}

Result<Expr> Parser::parse_parenthesized_expr() {
    SQL_CHECK(expect(TokenKind::LParen, "("));
    SQL_TRY(Expr e, parse_expr());
    SQL_CHECK(expect(TokenKind::RParen, ")"));
    return e;
}

// Serves optional clauses such as WHERE and LIMIT: a missing keyword is a success with nullopt,
// while a keyword without a valid expression is an error.
Result<std::optional<Expr>> Parser::parse_optional_expr_after(std::string_view keyword) {
    if (!parse_keyword(keyword)) {
        return std::optional<Expr>();
    }
    SQL_TRY(Expr e, parse_expr());
    return std::optional<Expr>(std::move(e));
}

Result<OrderByExpr> Parser::parse_order_by_expr() {
    SQL_TRY(Expr e, parse_expr());
    // Both settings start unset and are filled only if written, so a plain "ORDER BY x" stays
    // distinguishable from "ORDER BY x ASC".
    OrderByExpr out{std::move(e), std::nullopt, std::nullopt};
    if (parse_keyword("ASC")) {
        out.asc = true;
    } else if (parse_keyword("DESC")) {
        out.asc = false;
    }
    if (parse_keywords({"NULLS", "FIRST"})) {
        out.nulls_first = true;
    } else if (parse_keywords({"NULLS", "LAST"})) {
        out.nulls_first = false;
    }
    return out;
}

Result<std::vector<OrderByExpr>> Parser::parse_order_by_list() {
    return parse_comma_list([&] { return parse_order_by_expr(); });
}

// Reads one operand: a literal, a parenthesized form, a unary operator with its operand, a keyword
// construct, or a name or call. Words are tested from the special to the general, and whatever is
// left falls through to parse_compound_identifier_or_call, so a new keyword form must be placed
// before that fallback.
Result<Expr> Parser::parse_prefix() {
    const Token& t = peek();
    switch (t.kind) {
        case TokenKind::Number: {
            // The origin is the token offset plus one, so a number at offset 0 gets 1 and not 0.
            Literal lit{LiteralKind::Number, t.text, {}, false, t.offset + 1};
            next();
            return make(std::move(lit));
        }
        case TokenKind::SingleQuotedString:
        case TokenKind::EscapedString:
        case TokenKind::NationalString:
        case TokenKind::HexString:
        case TokenKind::UnicodeString:
        case TokenKind::ByteString:
        case TokenKind::DollarQuotedString: {
            // Noted before parse_string_literal runs. It is stored only if the result is a plain
            // single-quoted literal; other string kinds keep their default origin.
            const std::uint32_t origin = t.offset + 1;
            SQL_TRY(Literal lit, parse_string_literal());
            if (lit.kind == LiteralKind::SingleQuoted) lit.origin = origin;
            return make(std::move(lit));
        }
        case TokenKind::Placeholder: {
            Literal lit{LiteralKind::Placeholder, t.text, {}, false};
            next();
            return make(std::move(lit));
        }
        case TokenKind::LParen: return parse_parenthesized_prefix();
        case TokenKind::LBracket: {
            next();
            std::vector<Expr> elements;
            if (!peek_kind(TokenKind::RBracket)) {
                SQL_TRY(elements, parse_expr_list());
            }
            SQL_CHECK(expect(TokenKind::RBracket, "]"));
            return make(Array{std::move(elements), false});
        }
        case TokenKind::Minus:
        case TokenKind::Plus:
        case TokenKind::Tilde: {
            // The operator is worked out before the cursor moves off the token.
            const UnaryOperator op = t.kind == TokenKind::Minus  ? UnaryOperator::Minus
                                     : t.kind == TokenKind::Plus ? UnaryOperator::Plus
                                                                 : UnaryOperator::BitwiseNot;
            next();
            // Level 45 lies above multiplication and below the postfix forms: "-a * b" becomes
            // (-a) * b, while "-a::int" becomes -(a::int).
            SQL_TRY(Expr operand, parse_subexpr(kUnaryPrec));
            return make(UnaryOp{op, std::move(operand)});
        }
        case TokenKind::Mul:
            // In operand position a star is the wildcard, as in count(*); multiplication is seen
            // only by parse_infix, after an operand.
            next();
            return make(Wildcard{});
        case TokenKind::Word: break;
        default: return tl::unexpected(error_expected("an expression"));
    }
    // The keyword forms apply to unquoted words only. A quoted name such as "select" or "case"
    // skips them all, including the reserved-word check, and is read as an identifier.
    if (t.quote == 0) {
        if (t.is_keyword("NULL")) {
            next();
            return make(Literal{LiteralKind::Null, {}, {}, false});
        }
        if (t.is_keyword("TRUE") || t.is_keyword("FALSE")) {
            const bool value = t.is_keyword("TRUE");
            next();
            return make(Literal{LiteralKind::Boolean, {}, {}, value});
        }
        if (t.is_keyword("NOT")) {
            next();
            // NOT EXISTS becomes one Exists node with its negated flag set, not a UnaryOp around
            // it.
            if (parse_keyword("EXISTS")) {
                SQL_CHECK(expect(TokenKind::LParen, "( after EXISTS"));
                SQL_TRY(Query q, parse_query());
                SQL_CHECK(expect(TokenKind::RParen, ")"));
                return make(Exists{std::move(q), true});
            }
            // Level 15 takes in comparisons and IS but stops at AND, so "NOT a = 1 AND b" becomes
            // (NOT (a = 1)) AND b.
            SQL_TRY(Expr operand, parse_subexpr(kNotPrec));
            return make(UnaryOp{UnaryOperator::Not, std::move(operand)});
        }
        if (t.is_keyword("CASE")) {
            return parse_case();
        }
        if (t.is_keyword("INTERVAL")) {
            next();
            // Only a single operand is read, not a full expression, so the unit stays next to its
            // value. "INTERVAL '1' DAY + d" takes '1' and DAY here and leaves + to the caller's
            // loop. A following word that is no unit is left unread and the unit stays empty.
            SQL_TRY(Expr value, parse_prefix());
            std::string unit;
            if (peek().is_any_keyword(kIntervalUnits)) {
                unit = ascii_upper(next().text);
            }
            return make(Interval{std::move(value), std::move(unit)});
        }
        // ARRAY is special only before a bracket. The true flag records the written keyword, which
        // sets this form apart from the bare [1, 2] above.
        if (t.is_keyword("ARRAY") && peek_kind(TokenKind::LBracket, 1)) {
            next();
            next();
            std::vector<Expr> elements;
            if (!peek_kind(TokenKind::RBracket)) {
                SQL_TRY(elements, parse_expr_list());
            }
            SQL_CHECK(expect(TokenKind::RBracket, "]"));
            return make(Array{std::move(elements), true});
        }
        // Without a string right after it, the word falls through, so "date" can be a column and
        // DATE(x) a call.
        if (t.is_any_keyword(kTypedStringTypes) && (peek_kind(TokenKind::SingleQuotedString, 1) ||
                                             peek_kind(TokenKind::EscapedString, 1) ||
                                             peek_kind(TokenKind::DollarQuotedString, 1))) {
            DataType type;
            type.name = ascii_upper(next().text);
            SQL_TRY(Literal value, parse_string_literal());
            return make(TypedString{std::move(type), std::move(value)});
        }
        // Written with parentheses, these names take the ordinary call path, which keeps their
        // arguments; has_parens records that none were written here.
        if (t.is_any_keyword(kParenlessFunctions) && !peek_kind(TokenKind::LParen, 1)) {
            Function f;
            f.name.parts.push_back(Ident{next().text, 0});
            f.has_parens = false;
            return make(std::move(f));
        }
        // These words get their own syntax only directly before a parenthesis; alone they are read
        // as ordinary names.
        if (peek_kind(TokenKind::LParen, 1)) {
            if (t.is_keyword("EXISTS")) {
                next();
                next();
                SQL_TRY(Query q, parse_query());
                SQL_CHECK(expect(TokenKind::RParen, ")"));
                return make(Exists{std::move(q), false});
            }
            if (t.is_keyword("CAST")) return parse_cast(CastKind::Cast);
            if (t.is_keyword("TRY_CAST")) return parse_cast(CastKind::TryCast);
            if (t.is_keyword("EXTRACT") || t.is_keyword("SUBSTRING") || t.is_keyword("TRIM") ||
                t.is_keyword("POSITION")) {
                return parse_special_function(t);
            }
        }
        // like(pattern, text[, escape]) is a function call; LIKE elsewhere
        // is the operator.
        const bool like_call = t.is_keyword("LIKE") && peek_kind(TokenKind::LParen, 1);
        // Rejecting clause words here reports a missing operand where it occurs: "SELECT a + FROM
        // t" fails at FROM and does not take FROM as a column.
        if (t.is_any_keyword(kReservedForExpression) && !like_call) {
            return tl::unexpected(error_expected("an expression"));
        }
    }
    return parse_compound_identifier_or_call();
}

// Collects dotted parts, then lets the token after them decide: ".*" gives a qualified wildcard,
// "(" a call such as s.f(x), and anything else a name. A single part is returned as a plain Ident
// and two or more as a CompoundIdentifier.
Result<Expr> Parser::parse_compound_identifier_or_call() {
    std::vector<Ident> parts;
    SQL_TRY(Ident first, parse_identifier());
    parts.push_back(std::move(first));
    while (peek_kind(TokenKind::Period)) {
        if (peek_kind(TokenKind::Mul, 1)) {
            next();
            next();
            return make(QualifiedWildcard{ObjectName{std::move(parts)}});
        }
        if (!peek_kind(TokenKind::Word, 1)) {
            // Stepping over the dot first puts the cursor on the offending token before the error
            // is built.
            next();
            return tl::unexpected(error_expected("an identifier after ."));
        }
        next();
        SQL_TRY(Ident part, parse_identifier());
        parts.push_back(std::move(part));
    }
    if (peek_kind(TokenKind::LParen)) {
        return parse_function_call(ObjectName{std::move(parts)});
    }
    if (parts.size() == 1) {
        return make(std::move(parts[0]));
    }
    return make(CompoundIdentifier{std::move(parts)});
}

// An opening parenthesis has three outcomes: a query gives Subquery, one expression gives Nested,
// and several give Tuple. Nested keeps the written parentheses in the tree, so "(a)" and "a"
// remain different.
Result<Expr> Parser::parse_parenthesized_prefix() {
    SQL_CHECK(expect(TokenKind::LParen, "("));
    if (starts_query()) {
        SQL_TRY(Query q, parse_query());
        SQL_CHECK(expect(TokenKind::RParen, ")"));
        return make(Subquery{std::move(q)});
    }
    SQL_TRY(std::vector<Expr> exprs, parse_expr_list());
    SQL_CHECK(expect(TokenKind::RParen, ")"));
    if (exprs.size() == 1) {
        return make(Nested{std::move(exprs[0])});
    }
    return make(Tuple{std::move(exprs)});
}

// Expects the opening parenthesis to be consumed already and consumes the closing one itself. The
// two pointers are optional outputs: with null, DISTINCT or ORDER BY is not recognized in that
// place. finish_as_call passes null for distinct because its first argument has been read by then.
Result<std::vector<FunctionArg>> Parser::parse_function_args_until_close(std::vector<OrderByExpr>* order_by,
                                                                        bool* distinct) {
    std::vector<FunctionArg> args;
    if (consume(TokenKind::RParen)) {
        return args;
    }
    if (distinct != nullptr && parse_keyword("DISTINCT")) {
        *distinct = true;
    }
    do {
        std::optional<Ident> name;
        NamedArgOperator op = NamedArgOperator::RightArrow;
        // Two tokens of lookahead separate "name => value" and "name := value" from an expression
        // that merely starts with a word. An unnamed argument keeps the default RightArrow, so op
        // carries meaning only when name is set.
        if (peek_kind(TokenKind::Word) &&
            (peek_kind(TokenKind::RightArrow, 1) || peek_kind(TokenKind::Assignment, 1))) {
            SQL_TRY(name, parse_identifier());
            op = next().kind == TokenKind::RightArrow ? NamedArgOperator::RightArrow : NamedArgOperator::Assignment;
        }
        SQL_TRY(Expr value, parse_expr());
        args.push_back(FunctionArg{std::move(name), op, std::move(value)});
    } while (consume(TokenKind::Comma));
    // This ORDER BY sits inside the argument list, as in array_agg(x ORDER BY y); it is kept apart
    // from the one in WITHIN GROUP.
    if (order_by != nullptr && parse_keywords({"ORDER", "BY"})) {
        SQL_TRY(*order_by, parse_order_by_list());
    }
    SQL_CHECK(expect(TokenKind::RParen, ")"));
    return args;
}

namespace {

// FILTER, WITHIN GROUP and OVER after a call's argument list.
Status parse_function_suffix(Parser& p, Function& f) {
    // The suffixes are tried in one fixed order. WITHIN and FILTER are consumed only together with
    // the token that must follow them, so in "sum(x) filter" the word stays unread for the caller.
    if (p.peek_keyword("WITHIN") && p.peek_keyword("GROUP", 1)) {
        p.next();
        p.next();
        SQL_CHECK(p.expect(TokenKind::LParen, "("));
        SQL_CHECK(p.expect_keywords({"ORDER", "BY"}));
        SQL_TRY(f.within_group, p.parse_order_by_list());
        SQL_CHECK(p.expect(TokenKind::RParen, ")"));
    }
    if (p.peek_keyword("FILTER") && p.peek_kind(TokenKind::LParen, 1)) {
        p.next();
        p.next();
        SQL_CHECK(p.expect_keyword("WHERE"));
        SQL_TRY(Expr filter, p.parse_expr());
        f.filter = Box<Expr>(std::move(filter));
        SQL_CHECK(p.expect(TokenKind::RParen, ")"));
    }
    if (p.parse_keyword("OVER")) {
        Over over;
        // OVER takes either an inline specification or the name of a window, and exactly one of
        // the two fields is filled.
        if (p.peek_kind(TokenKind::LParen)) {
            SQL_TRY(WindowSpec spec, p.parse_window_spec());
            over.spec = Box<WindowSpec>(std::move(spec));
        } else {
            SQL_TRY(over.name, p.parse_identifier());
        }
        f.over = std::move(over);
    }
    return {};
}

}  // namespace

// The argument parser fills order_by and distinct directly in the node, and the suffix parser then
// adds to the same node before it is wrapped.
Result<Expr> Parser::parse_function_call(ObjectName name) {
    SQL_CHECK(expect(TokenKind::LParen, "("));
    Function f;
    f.name = std::move(name);
    SQL_TRY(f.args, parse_function_args_until_close(&f.order_by, &f.distinct));
    SQL_CHECK(parse_function_suffix(*this, f));
    return make(std::move(f));
}

Result<WindowSpec> Parser::parse_window_spec() {
    SQL_CHECK(expect(TokenKind::LParen, "("));
    return parse_window_spec_body();
}

// Starts just after the opening parenthesis and consumes the closing one. Every clause is
// optional, so "()" gives an empty specification.
Result<WindowSpec> Parser::parse_window_spec_body() {
    WindowSpec spec;
    // A leading word that starts no clause is taken as the base window, as in (w ORDER BY x). A
    // new clause keyword must be added to this test, or it would be read as a window name.
    if (peek_kind(TokenKind::Word) && !peek_keyword("PARTITION") && !peek_keyword("ORDER") &&
        !peek_keyword("ROWS") && !peek_keyword("RANGE") && !peek_keyword("GROUPS")) {
        SQL_TRY(spec.base, parse_identifier());
    }
    if (parse_keywords({"PARTITION", "BY"})) {
        SQL_TRY(spec.partition_by, parse_expr_list());
    }
    if (parse_keywords({"ORDER", "BY"})) {
        SQL_TRY(spec.order_by, parse_order_by_list());
    }
    std::optional<FrameUnits> units;
    if (parse_keyword("ROWS")) {
        units = FrameUnits::Rows;
    } else if (parse_keyword("RANGE")) {
        units = FrameUnits::Range;
    } else if (parse_keyword("GROUPS")) {
        units = FrameUnits::Groups;
    }
    // The short form "ROWS 1 PRECEDING" sets only the start and leaves the end unset; the BETWEEN
    // form sets both.
    if (units) {
        WindowFrame frame;
        frame.units = *units;
        if (parse_keyword("BETWEEN")) {
            SQL_TRY(frame.start, parse_frame_bound());
            SQL_CHECK(expect_keyword("AND"));
            SQL_TRY(FrameBound end, parse_frame_bound());
            frame.end = std::move(end);
        } else {
            SQL_TRY(frame.start, parse_frame_bound());
        }
        spec.frame = std::move(frame);
    }
    SQL_CHECK(expect(TokenKind::RParen, ")"));
    return spec;
}

// UNBOUNDED leaves the offset unset, which is what separates UNBOUNDED PRECEDING from "n
// PRECEDING" in the result.
Result<FrameBound> Parser::parse_frame_bound() {
    FrameBound bound;
    if (parse_keywords({"CURRENT", "ROW"})) {
        bound.kind = FrameBoundKind::CurrentRow;
        return bound;
    }
    if (!parse_keyword("UNBOUNDED")) {
        // Level 29 just admits + and -, so "1 + 1 PRECEDING" has the offset 1 + 1, while
        // comparisons and AND stay outside.
        SQL_TRY(Expr offset, parse_subexpr(kAddPrec - 1));
        bound.offset = std::move(offset);
    }
    if (parse_keyword("PRECEDING")) {
        bound.kind = FrameBoundKind::Preceding;
    } else if (parse_keyword("FOLLOWING")) {
        bound.kind = FrameBoundKind::Following;
    } else {
        return tl::unexpected(error_expected("PRECEDING or FOLLOWING"));
    }
    return bound;
}

Result<Expr> Parser::parse_case() {
    next();  // CASE
    Case c;
    // Anything other than WHEN after CASE is the operand of the form "CASE x WHEN 1 THEN ...". The
    // searched form leaves the operand empty.
    if (!peek_keyword("WHEN")) {
        SQL_TRY(Expr operand, parse_expr());
        c.operand = Box<Expr>(std::move(operand));
    }
    while (parse_keyword("WHEN")) {
        SQL_TRY(Expr condition, parse_expr());
        SQL_CHECK(expect_keyword("THEN"));
        SQL_TRY(Expr result, parse_expr());
        c.whens.push_back(CaseWhen{std::move(condition), std::move(result)});
    }
    // At least one branch is required, so "CASE x END" fails here and does not yield an empty
    // node.
    if (c.whens.empty()) {
        return tl::unexpected(error_expected("WHEN"));
    }
    if (parse_keyword("ELSE")) {
        SQL_TRY(Expr else_result, parse_expr());
        c.else_result = Box<Expr>(std::move(else_result));
    }
    SQL_CHECK(expect_keyword("END"));
    return make(std::move(c));
}

// Both leading tokens are skipped unchecked, so the caller must have seen the keyword and the
// parenthesis, as parse_prefix does.
Result<Expr> Parser::parse_cast(CastKind kind) {
    next();  // CAST / TRY_CAST
    next();  // (
    SQL_TRY(Expr value, parse_expr());
    SQL_CHECK(expect_keyword("AS"));
    SQL_TRY(DataType type, parse_data_type());
    SQL_CHECK(expect(TokenKind::RParen, ")"));
    return make(Cast{kind, std::move(value), std::move(type)});
}

// Handles calls whose arguments may be separated by keywords. Since nothing is put back, the first
// argument is read once and the next token then decides: a keyword gives the dedicated node, and
// otherwise finish_as_call turns the same argument into an ordinary Function. EXTRACT has no such
// plain form.
Result<Expr> Parser::parse_special_function(const Token& word) {
    // The name is recorded and the word classified before the cursor moves on.
    const Ident name_ident{word.text, 0};
    const bool is_extract = word.is_keyword("EXTRACT");
    const bool is_substring = word.is_keyword("SUBSTRING");
    const bool is_trim = word.is_keyword("TRIM");
    next();  // the name
    next();  // (
    // The plain call form, once its first argument has been read.
    auto finish_as_call = [&](Expr first) -> Result<Expr> {
        Function f;
        f.name.parts.push_back(name_ident);
        f.args.push_back(FunctionArg{std::nullopt, NamedArgOperator::RightArrow, std::move(first)});
        // After a comma the shared argument parser reads the rest and its closing parenthesis;
        // with no comma the parenthesis must follow at once. SUBSTRING(s, 2, 3) thus becomes a
        // call with three arguments.
        if (consume(TokenKind::Comma)) {
            SQL_TRY(auto rest, parse_function_args_until_close(&f.order_by, nullptr));
            for (FunctionArg& a : rest) {
                f.args.push_back(std::move(a));
            }
        } else {
            SQL_CHECK(expect(TokenKind::RParen, ")"));
        }
        SQL_CHECK(parse_function_suffix(*this, f));
        return make(std::move(f));
    };
    if (is_extract) {
        SQL_TRY(Ident field, parse_identifier());
        SQL_CHECK(expect_keyword("FROM"));
        SQL_TRY(Expr value, parse_expr());
        SQL_CHECK(expect(TokenKind::RParen, ")"));
        // The field name is upper-cased, so "year" and "YEAR" give the same node.
        return make(Extract{ascii_upper(field.value), std::move(value)});
    }
    if (is_substring) {
        SQL_TRY(Expr value, parse_expr());
        // FROM or FOR selects the keyword form. Either may appear alone, but FROM must precede
        // FOR: "SUBSTRING(s FOR 3)" leaves only the start unset.
        if (!peek_keyword("FROM") && !peek_keyword("FOR")) {
            return finish_as_call(std::move(value));
        }
        Substring s{std::move(value), std::nullopt, std::nullopt};
        if (parse_keyword("FROM")) {
            SQL_TRY(Expr from, parse_expr());
            s.from = Box<Expr>(std::move(from));
        }
        if (parse_keyword("FOR")) {
            SQL_TRY(Expr length, parse_expr());
            s.for_length = Box<Expr>(std::move(length));
        }
        SQL_CHECK(expect(TokenKind::RParen, ")"));
        return make(std::move(s));
    }
    if (is_trim) {
        TrimWhere where = TrimWhere::None;
        if (parse_keyword("BOTH")) {
            where = TrimWhere::Both;
        } else if (parse_keyword("LEADING")) {
            where = TrimWhere::Leading;
        } else if (parse_keyword("TRAILING")) {
            where = TrimWhere::Trailing;
        }
        // Covers "TRIM(BOTH FROM s)", which names a side but no characters. It must be tested
        // before an expression is read, because FROM cannot start one.
        if (where != TrimWhere::None && parse_keyword("FROM")) {
            SQL_TRY(Expr value, parse_expr());
            SQL_CHECK(expect(TokenKind::RParen, ")"));
            return make(Trim{where, std::nullopt, std::move(value)});
        }
        // What this expression means is known only afterwards: before FROM it is the characters to
        // trim, otherwise it is the text itself.
        SQL_TRY(Expr first, parse_expr());
        if (parse_keyword("FROM")) {
            SQL_TRY(Expr value, parse_expr());
            SQL_CHECK(expect(TokenKind::RParen, ")"));
            return make(Trim{where, Box<Expr>(std::move(first)), std::move(value)});
        }
        // A written side requires FROM, so "TRIM(LEADING s)" is an error.
        if (where != TrimWhere::None) {
            return tl::unexpected(error_expected("FROM"));
        }
        // TRIM(s) still becomes a Trim node, whereas TRIM(s, 'x') goes on to the plain call form.
        if (peek_kind(TokenKind::RParen)) {
            next();
            return make(Trim{TrimWhere::None, std::nullopt, std::move(first)});
        }
        return finish_as_call(std::move(first));
    }
    // POSITION(needle IN haystack)
    SQL_TRY(Expr needle, parse_subexpr(kComparePrec));
    if (!parse_keyword("IN")) {
        return finish_as_call(std::move(needle));
    }
    SQL_TRY(Expr haystack, parse_expr());
    SQL_CHECK(expect(TokenKind::RParen, ")"));
    return make(Position{std::move(needle), std::move(haystack)});
}

}  // namespace rerazuder::query::sql::detail
