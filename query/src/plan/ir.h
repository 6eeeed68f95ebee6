#pragma once

// The typed logical IR the binder produces and the translator prints: a
// query keeps SQL's shape (blocks, joins, set operations), but every name is
// resolved (columns are reference ids and column indexes, functions carry
// their internal names) and every expression carries its Arrow type.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/src/parser/box.h"
#include "query/src/plan/data_type.h"

namespace rerazuder::query::binder {
class Relation;
}

namespace rerazuder::query::plan {

using sql::Box;

struct Expr;
struct Query;

// A value as SQLite receives it. Boolean, Date32 and Timestamp literals are
// Int64 (0/1, days, nanoseconds); Decimal128 literals are 16 bytes,
// big-endian two's complement with the sign bit flipped (so byte order is
// numeric order); FixedSizeBinary and Binary are blobs.
struct Blob {
    std::string bytes;
    friend bool operator==(const Blob&, const Blob&) = default;
};
struct Value {
    std::variant<std::monostate, std::int64_t, double, std::string, Blob> v;

    bool is_null() const { return std::holds_alternative<std::monostate>(v); }
    friend bool operator==(const Value&, const Value&) = default;
};

// A column of a relation reference: `ref` is the reference's id, unique in
// the statement (so a correlated reference names its outer relation the same
// way), `column` its index in the reference's columns.
struct ColumnRef {
    std::uint32_t ref = 0;
    std::uint32_t column = 0;
};

// A result column of the enclosing query (ORDER BY over a set operation or
// by an alias or ordinal).
struct OutputRef {
    std::uint32_t index = 0;
};

struct Literal {
    Value value;
    // A prepared statement's parameter ($1 is 0) until EXECUTE gives it a value.
    std::optional<std::uint32_t> parameter;
    // The statement text's literal this one is, as it was written (1 + the
    // byte offset of its token); 0 for a literal made while planning.
    std::uint32_t origin = 0;
};

enum class UnaryOp { Negate, Not };

struct Unary {
    UnaryOp op;
    Box<Expr> operand;
};

enum class BinaryOp {
    Add,
    Subtract,
    Multiply,
    Divide,
    Modulo,
    Concat,
    Eq,
    NotEq,
    Lt,
    LtEq,
    Gt,
    GtEq,
    IsDistinctFrom,
    IsNotDistinctFrom,
    And,
    Or,
};

struct Binary {
    BinaryOp op;
    Box<Expr> left;
    Box<Expr> right;
};

struct IsNull {
    Box<Expr> operand;
    bool negated = false;
};

// x IS [NOT] TRUE | FALSE
struct IsBool {
    Box<Expr> operand;
    bool value = true;
    bool negated = false;
};

// Operand and list share one type (literals converted, others cast).
struct InList {
    Box<Expr> operand;
    std::vector<Expr> list;
    bool negated = false;
};

struct Between {
    Box<Expr> operand;
    Box<Expr> low;
    Box<Expr> high;
    bool negated = false;
};

enum class LikeKind { Like, ILike, Glob, Regexp, RegexpI };

struct Like {
    LikeKind kind = LikeKind::Like;
    bool negated = false;
    Box<Expr> operand;
    Box<Expr> pattern;
    std::optional<Box<Expr>> escape;
};

struct When;

struct Case {
    std::optional<Box<Expr>> operand;
    std::vector<When> whens;
    std::optional<Box<Expr>> otherwise;
};

// CAST / TRY_CAST to the node's type. Also made by the binder where operands
// of different storage classes meet.
struct Cast {
    Box<Expr> operand;
    bool try_cast = false;
};

struct SortKey;

enum class FrameUnits { Rows, Range, Groups };
enum class FrameBoundKind { UnboundedPreceding, Preceding, CurrentRow, Following, UnboundedFollowing };

struct FrameBound {
    FrameBoundKind kind = FrameBoundKind::CurrentRow;
    std::optional<std::int64_t> offset;  // Preceding, Following
};

struct Frame {
    FrameUnits units = FrameUnits::Rows;
    FrameBound start;
    std::optional<FrameBound> end;
};

struct Window {
    std::vector<Expr> partition_by;
    std::vector<SortKey> order_by;
    std::optional<Frame> frame;
};

enum class FunctionKind { Scalar, Aggregate, Window, Table, Scored, Marker };

enum class Volatility { Immutable, Stable, Volatile };

struct Call {
    std::string name;      // as users write it, lower case ("count", "abs")
    std::string internal;  // what SQLite is given ("count", "rz$abs")
    FunctionKind kind = FunctionKind::Scalar;
    Volatility volatility = Volatility::Immutable;
    // Internal calls receive a leading bound constant of argument type codes.
    bool typed_constant = false;
    bool star = false;  // count(*)
    bool distinct = false;
    std::vector<Expr> args;
    std::optional<Box<Expr>> filter;
    std::vector<SortKey> order_by;  // ordered aggregates (string_agg)
    std::optional<Box<Window>> over;
};

enum class SubqueryKind { Scalar, Exists, In };

struct Subquery {
    SubqueryKind kind = SubqueryKind::Scalar;
    bool negated = false;
    std::optional<Box<Expr>> operand;  // In
    Box<Query> query;
    bool correlated = false;
};

struct Expr {
    using Node = std::variant<ColumnRef, OutputRef, Literal, Unary, Binary, IsNull, IsBool, InList, Between, Like,
                              Case, Cast, Call, Subquery>;
    Node node;
    DataType type;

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

struct When {
    Expr condition;
    Expr result;
};

struct SortKey {
    Expr expr;
    bool descending = false;
    bool nulls_first = false;  // always explicit: NULLS LAST for ASC, FIRST for DESC unless written
};

// Where a reference's rows come from.
enum class RefSource { Catalog, Cte, Derived };

// One relation named in a FROM clause.
struct RelationRef {
    std::uint32_t id = 0;
    RefSource source = RefSource::Catalog;
    std::string label;  // the alias, else the name, as written: for printing and messages
    std::vector<Field> columns;

    // Catalog
    std::shared_ptr<const binder::Relation> relation;
    std::uint64_t serial = 0;
    // Columns read anywhere in the statement, ascending (empty: rows only).
    std::vector<std::uint32_t> projection;
    // Conjuncts classified Exact or Inexact, for the scan. Exact ones are no
    // longer in the text.
    std::vector<Expr> pushed;
    // Read into a MATERIALIZED CTE once per execution rather than streamed.
    bool hoisted = false;

    // Cte: index into the statement's CTE list.
    std::uint32_t cte = 0;
    // Derived
    std::optional<Box<Query>> derived;
};

enum class JoinKind { Inner, Left, Right, Full, Cross };

struct FromItem;

struct JoinNode {
    JoinKind kind = JoinKind::Inner;
    Box<FromItem> left;
    Box<FromItem> right;
    std::optional<Expr> on;
};

// A FROM tree: a leaf is an index into the block's refs.
struct FromItem {
    std::variant<std::uint32_t, JoinNode> node;
};

struct OutputColumn {
    Expr expr;
    std::string name;
};

struct Select {
    std::vector<RelationRef> refs;
    std::optional<FromItem> from;  // none: SELECT without FROM
    std::optional<Expr> where;
    std::vector<Expr> group_by;
    std::optional<Expr> having;
    bool aggregate = false;  // GROUP BY or an aggregate call
    bool distinct = false;
    std::vector<OutputColumn> columns;
    bool correlated = false;  // reads a column of an enclosing block
};

enum class SetOp { Union, Intersect, Except };

struct QueryBody;

struct SetOperation {
    SetOp op = SetOp::Union;
    bool all = false;
    Box<QueryBody> left;
    Box<QueryBody> right;
};

struct ValuesBody {
    std::vector<std::vector<Expr>> rows;
};

struct QueryBody {
    // Box<Query>: a parenthesised query with its own ORDER BY or LIMIT.
    std::variant<Select, SetOperation, ValuesBody, Box<Query>> node;
};

struct CteDef {
    std::string name;
    Box<Query> query;
};

struct Query {
    std::vector<CteDef> ctes;
    QueryBody body;
    std::vector<SortKey> order_by;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    // Result columns: names by the result-name rules, every field nullable.
    Schema output;
};

// A bound statement: the query and what the whole statement needs.
struct BoundQuery {
    Query query;
    Volatility volatility = Volatility::Immutable;
};

}  // namespace rerazuder::query::plan
