#pragma once

// The kit's structured query model: expressions over columns and literals,
// sub-selects, ordering, aggregate terms and join queries, with the name
// lookups their JSON readers use.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::kit {

enum class LiteralKind : uint8_t { Null, Bool, Int, Float, Text, Json };

inline constexpr std::array<std::string_view, 6> kLiteralKindNames = {"null",  "bool", "int",
                                                                      "float", "text", "json"};

struct Literal {
    LiteralKind kind = LiteralKind::Null;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0;
    std::string text;
    platform::json::JsonValue json;

    friend bool operator==(const Literal&, const Literal&) = default;
};

enum class ExprKind : uint8_t {
    ColumnRef,
    Literal,
    And,
    Or,
    Not,
    Eq,
    Ne,
    Gt,
    Gte,
    Lt,
    Lte,
    In,
    NotIn,
    IsNull,
    IsNotNull,
    Like,
    Contains,
    BytesPrefix,
    InSubquery,
    Exists,
    NotExists,
};

inline constexpr std::array<std::string_view, 21> kExprNames = {
    "column", "literal", "and",         "or",          "not",      "eq",       "ne",
    "gt",     "gte",     "lt",          "lte",         "in",       "not_in",   "is_null",
    "is_not_null", "like", "contains",  "bytes_prefix", "in_subquery", "exists", "not_exists"};

// The upper-camel variant names that errors about the pair variants print.
inline constexpr std::array<std::string_view, 21> kExprVariantNames = {
    "ColumnRef", "Literal", "And",         "Or",          "Not",       "Eq",       "Ne",
    "Gt",        "Gte",     "Lt",          "Lte",         "In",        "NotIn",    "IsNull",
    "IsNotNull", "Like",    "Contains",    "BytesPrefix", "InSubquery", "Exists",  "NotExists"};

// Eq to NotIn and Like to InSubquery carry two payload items.
bool is_pair_expr(ExprKind kind);

struct Select;

// One record for the 21 variants; only the variant's payload is used.
struct Expr {
    ExprKind kind = ExprKind::ColumnRef;
    // ColumnRef's name; the pattern or text of Like, Contains, BytesPrefix.
    std::string text;
    // Literal.
    Literal literal;
    // And, Or: the list; Not, IsNull, IsNotNull: one; the pairs: the left
    // expression first, and for Eq to Lte the right one second.
    std::vector<Expr> operands;
    // In, NotIn.
    std::vector<Literal> literals;
    // InSubquery, Exists, NotExists.
    std::shared_ptr<const Select> select;

    friend bool operator==(const Expr& a, const Expr& b);
};

enum class OrderDirection : uint8_t { Asc, Desc };
inline constexpr std::array<std::string_view, 2> kOrderDirectionNames = {"asc", "desc"};

struct OrderBy {
    Expr expr;
    OrderDirection direction = OrderDirection::Asc;
    friend bool operator==(const OrderBy&, const OrderBy&) = default;
};

struct Select {
    std::string table;
    std::vector<Expr> columns;
    std::optional<Expr> filter;
    std::vector<OrderBy> order_by;
    std::optional<uint64_t> limit;
    std::optional<uint64_t> offset;
    friend bool operator==(const Select&, const Select&) = default;
};

enum class AggregateFunc : uint8_t { Count, Sum, Min, Max, Avg };
inline constexpr std::array<std::string_view, 5> kAggregateFuncNames = {"count", "sum", "min", "max",
                                                                        "avg"};

struct Aggregate {
    AggregateFunc func = AggregateFunc::Count;
    std::optional<std::string> column;
    std::string alias;
    bool distinct = false;
    friend bool operator==(const Aggregate&, const Aggregate&) = default;
};

enum class JoinKind : uint8_t { Inner, Left, Cross };
inline constexpr std::array<std::string_view, 3> kJoinKindNames = {"inner", "left", "cross"};

struct Join {
    JoinKind kind = JoinKind::Inner;
    std::string table;
    std::optional<std::string> alias;
    std::optional<Expr> on;
    friend bool operator==(const Join&, const Join&) = default;
};

struct JoinQuery {
    std::string table;
    std::optional<std::string> alias;
    std::vector<Join> joins;
    std::optional<Expr> filter;
    std::vector<OrderBy> order_by;
    std::optional<uint64_t> limit;
    std::optional<uint64_t> offset;
    friend bool operator==(const JoinQuery&, const JoinQuery&) = default;
};

// Exact, lower-case names; an unknown one fails listing the names in order.
platform::json::ReadResult<ExprKind> expr_variant_index(std::string_view name);
platform::json::ReadResult<LiteralKind> literal_kind_index(std::string_view name);
platform::json::ReadResult<AggregateFunc> aggregate_func_index(std::string_view name);

// Field numbers 0 to 6 of JoinQuery in declaration order; any other key is
// `ignore`.
enum class JoinQueryField : uint8_t { table, alias, joins, filter, order_by, limit, offset, ignore };
JoinQueryField join_query_field_index(std::string_view key);

}  // namespace rerazuder::kit
