#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/src/parser/box.h"

// Expressions, identifiers, literals and data types of the syntax tree.
namespace rerazuder::query::sql {

struct Query;
struct Expr;

// A name part: its text without quotes and the opening quote it was written
// with (0 when unquoted, else '"', '`' or '[').
struct Ident {
    std::string value;
    char quote = 0;
};

// A dotted name such as schema.table.
struct ObjectName {
    std::vector<Ident> parts;
};

enum class LiteralKind {
    Number,          // value is the digits as written
    SingleQuoted,    // value has doubled quotes undone
    EscapedString,   // E'...': value has backslash escapes undone
    NationalString,  // N'...'
    HexString,       // X'...': value is the hex digits as written
    UnicodeString,   // U&'...': value keeps its backslash escapes as written
    ByteString,      // B'...'
    DollarQuoted,    // $tag$...$tag$
    Boolean,
    Null,
    Placeholder,  // ? or $n, value as written
};

struct Literal {
    LiteralKind kind = LiteralKind::Null;
    std::string value;
    std::string tag;       // DollarQuoted only
    bool boolean = false;  // Boolean only
    // 1 + the byte offset of the literal's token in the parsed text; 0 for a
    // literal no token of the text spells.
    std::uint32_t origin = 0;
};

enum class DataTypeKind {
    Named,         // a name with optional (args) and suffix words
    Array,         // element[] or element[n]
    AngleArray,    // ARRAY<element>
    Enumeration,   // ENUM('a', 'b')
};

struct DataType {
    DataTypeKind kind = DataTypeKind::Named;
    // Named: known type words in capitals ("DOUBLE PRECISION"), any other
    // name as written (with its quotes).
    std::string name;
    // The parenthesised arguments as written ("255"; "10", "4").
    std::vector<std::string> args;
    bool has_parens = false;
    // Words after the arguments: "UNSIGNED", "WITH TIME ZONE", ...
    std::string suffix;
    std::vector<std::string> members;  // Enumeration
    std::optional<Box<DataType>> element;  // Array, AngleArray
    std::string array_size;  // Array: the size inside [], may be empty
};

// x, "x"
using Identifier = Ident;

// a.b.c
struct CompoundIdentifier {
    std::vector<Ident> parts;
};

// DATE '2024-01-01'
struct TypedString {
    DataType type;
    Literal value;
};

// INTERVAL '1 day', INTERVAL '1' DAY
struct Interval {
    Box<Expr> value;
    std::string unit;  // capitals, empty when absent
};

enum class UnaryOperator { Plus, Minus, Not, BitwiseNot };

struct UnaryOp {
    UnaryOperator op;
    Box<Expr> expr;
};

enum class BinaryOperator {
    Plus,
    Minus,
    Multiply,
    Divide,
    Modulo,
    StringConcat,
    Gt,
    Lt,
    GtEq,
    LtEq,
    Eq,
    DoubleEq,
    NotEq,
    Spaceship,
    And,
    Or,
    Xor,
    BitwiseOr,
    BitwiseAnd,
    BitwiseXor,
    ShiftLeft,
    ShiftRight,
    Arrow,
    LongArrow,
    HashArrow,
    HashLongArrow,
    AtArrow,
    ArrowAt,
    RegexMatch,       // ~
    RegexIMatch,      // ~*
    RegexNotMatch,    // !~
    RegexNotIMatch,   // !~*
};

struct BinaryOp {
    Box<Expr> left;
    BinaryOperator op;
    Box<Expr> right;
};

// A parenthesised expression; kept so the printed text keeps its grouping.
struct Nested {
    Box<Expr> expr;
};

enum class IsKind { Null, True, False, Unknown };

// x IS [NOT] NULL | TRUE | FALSE | UNKNOWN
struct IsTest {
    Box<Expr> expr;
    IsKind kind;
    bool negated = false;
};

struct IsDistinctFrom {
    Box<Expr> left;
    Box<Expr> right;
    bool negated = false;  // IS NOT DISTINCT FROM
};

struct InList {
    Box<Expr> expr;
    std::vector<Expr> list;
    bool negated = false;
};

struct InSubquery {
    Box<Expr> expr;
    Box<Query> subquery;
    bool negated = false;
};

struct Between {
    Box<Expr> expr;
    bool negated = false;
    Box<Expr> low;
    Box<Expr> high;
};

// Match: the full-text operator, which only the MATCH rewrite gives a meaning.
enum class LikeKind { Like, ILike, Glob, Regexp, SimilarTo, Match };

struct Like {
    LikeKind kind;
    bool negated = false;
    Box<Expr> expr;
    Box<Expr> pattern;
    std::optional<Box<Expr>> escape;
};

struct CaseWhen;

struct Case {
    std::optional<Box<Expr>> operand;
    std::vector<CaseWhen> whens;
    std::optional<Box<Expr>> else_result;
};

enum class CastKind { Cast, TryCast, DoubleColon };

struct Cast {
    CastKind kind;
    Box<Expr> expr;
    DataType type;
};

// EXTRACT(field FROM expr)
struct Extract {
    std::string field;  // capitals
    Box<Expr> expr;
};

// SUBSTRING(expr [FROM a] [FOR b]); the comma form is a plain function call.
struct Substring {
    Box<Expr> expr;
    std::optional<Box<Expr>> from;
    std::optional<Box<Expr>> for_length;
};

enum class TrimWhere { None, Both, Leading, Trailing };

// TRIM([where] [what] FROM expr) or TRIM(expr)
struct Trim {
    TrimWhere where = TrimWhere::None;
    std::optional<Box<Expr>> what;
    Box<Expr> expr;
};

// POSITION(needle IN haystack)
struct Position {
    Box<Expr> needle;
    Box<Expr> haystack;
};

enum class NamedArgOperator { RightArrow, Assignment, Equals };

struct FunctionArg {
    std::optional<Ident> name;  // named argument
    NamedArgOperator op = NamedArgOperator::RightArrow;
    Box<Expr> value;
};

struct OrderByExpr;
struct WindowSpec;

// OVER w, or OVER (spec)
struct Over {
    std::optional<Ident> name;
    std::optional<Box<WindowSpec>> spec;
};

struct Function {
    ObjectName name;
    // False for keyword calls without an argument list (CURRENT_TIMESTAMP).
    bool has_parens = true;
    bool distinct = false;
    std::vector<FunctionArg> args;
    std::vector<OrderByExpr> order_by;      // f(x ORDER BY y)
    std::vector<OrderByExpr> within_group;  // WITHIN GROUP (ORDER BY ...)
    std::optional<Box<Expr>> filter;        // FILTER (WHERE ...)
    std::optional<Over> over;
};

struct Exists {
    Box<Query> subquery;
    bool negated = false;
};

// A query in parentheses used as a value.
struct Subquery {
    Box<Query> query;
};

enum class Quantifier { Any, All, Some };

// x op ANY(...), x op ALL(...)
struct QuantifiedComparison {
    Box<Expr> left;
    BinaryOperator op;
    Quantifier quantifier;
    Box<Expr> right;
};

// ARRAY[a, b] (keyword) or [a, b]
struct Array {
    std::vector<Expr> elements;
    bool keyword = false;
};

// x[i]; a[1][2] nests one subscript in another.
struct Subscript {
    Box<Expr> expr;
    Box<Expr> index;
};

// (a, b)
struct Tuple {
    std::vector<Expr> elements;
};

struct Collate {
    Box<Expr> expr;
    ObjectName collation;
};

// * in a select list or an argument list
struct Wildcard {};

// t.*
struct QualifiedWildcard {
    ObjectName qualifier;
};

struct Expr {
    using Node = std::variant<Identifier, CompoundIdentifier, Literal, TypedString, Interval, UnaryOp,
                              BinaryOp, Nested, IsTest, IsDistinctFrom, InList, InSubquery, Between, Like,
                              Case, Cast, Extract, Substring, Trim, Position, Function, Exists, Subquery,
                              QuantifiedComparison, Array, Subscript, Tuple, Collate, Wildcard, QualifiedWildcard>;
    Node node;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&node);
    }
    template <class T>
    T* as() {
        return std::get_if<T>(&node);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(node);
    }
};

struct CaseWhen {
    Expr condition;
    Expr result;
};

struct OrderByExpr {
    Expr expr;
    std::optional<bool> asc;          // ASC / DESC
    std::optional<bool> nulls_first;  // NULLS FIRST / LAST
};

enum class FrameUnits { Rows, Range, Groups };

enum class FrameBoundKind { CurrentRow, Preceding, Following };

struct FrameBound {
    FrameBoundKind kind = FrameBoundKind::CurrentRow;
    std::optional<Expr> offset;  // none: UNBOUNDED
};

struct WindowFrame {
    FrameUnits units = FrameUnits::Rows;
    FrameBound start;
    std::optional<FrameBound> end;  // BETWEEN start AND end
};

struct WindowSpec {
    std::optional<Ident> base;  // an existing window the spec extends
    std::vector<Expr> partition_by;
    std::vector<OrderByExpr> order_by;
    std::optional<WindowFrame> frame;
};

}  // namespace rerazuder::query::sql
