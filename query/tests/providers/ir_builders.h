/*
 * Small builders that nest plan nodes into one expression tree, each returning an Expr that pairs
 * a node with its result type. Leaves come from the column and literal helpers; the operator
 * helpers take operands by value and move them into the new node, so a tree is built from the
 * inside out. Nothing here checks that operand types agree, so the caller must pick matching ones.
 */
#pragma once

// Typed IR conjuncts built by hand, as the binder gives them to a relation:
// column references of reference 0 and literals already of the column's type.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "query/src/plan/ir.h"

namespace rerazuder::query::providers::test {

using plan::DataType;
using plan::Expr;

inline DataType of(plan::TypeCode code) {
    switch (code) {
        case plan::TypeCode::Boolean:
            return DataType::boolean();
        case plan::TypeCode::Int32:
            return DataType::int32();
        case plan::TypeCode::UInt32:
            return DataType::uint32();
        case plan::TypeCode::UInt64:
            return DataType::uint64();
        case plan::TypeCode::Date32:
            return DataType::date32();
        case plan::TypeCode::Float32:
            return DataType::float32();
        case plan::TypeCode::Float64:
            return DataType::float64();
        case plan::TypeCode::Utf8:
            return DataType::utf8();
        case plan::TypeCode::Binary:
            return DataType::binary();
        // Int64 lands here along with every code that has no case, so a type added to the enum
        // reads as Int64 until it gets its own case.
        default:
            return DataType::int64();
    }
}

inline Expr col(std::uint32_t index, DataType type) { return Expr{plan::ColumnRef{0, index}, type}; }
// The type is only a label: the payload stays the 64-bit integer passed in, neither narrowed nor
// range-checked for a smaller type.
inline Expr int_lit(std::int64_t v, DataType type = of(plan::TypeKind::Int64)) {
    return Expr{plan::Literal{plan::Value{v}}, type};
}
inline Expr float_lit(double v, DataType type = of(plan::TypeKind::Float64)) {
    return Expr{plan::Literal{plan::Value{v}}, type};
}
inline Expr text_lit(std::string v) { return Expr{plan::Literal{plan::Value{std::move(v)}}, of(plan::TypeKind::Utf8)}; }
// An empty value says nothing of its type, so the caller has to name it.
inline Expr null_lit(DataType type) { return Expr{plan::Literal{plan::Value{}}, type}; }

// The result is typed Boolean whatever the operator, which suits comparisons and connectives but
// not arithmetic.
inline Expr binary(plan::BinaryOp op, Expr left, Expr right) {
    return Expr{plan::Binary{op, std::move(left), std::move(right)}, of(plan::TypeKind::Boolean)};
}
inline Expr eq(Expr left, Expr right) { return binary(plan::BinaryOp::Eq, std::move(left), std::move(right)); }
inline Expr either(Expr left, Expr right) { return binary(plan::BinaryOp::Or, std::move(left), std::move(right)); }

inline Expr cast(Expr operand, DataType to) { return Expr{plan::Cast{std::move(operand), false}, to}; }

inline Expr like(Expr operand, std::string pattern, plan::LikeKind kind = plan::LikeKind::Like, bool negated = false,
                 bool escape = false) {
    plan::Like node{kind, negated, std::move(operand), text_lit(std::move(pattern)), std::nullopt};
    // The literal is a single backslash; without the flag the node has no escape expression at
    // all.
    if (escape) node.escape = text_lit("\\");
    return Expr{std::move(node), of(plan::TypeKind::Boolean)};
}

inline Expr is_null(Expr operand, bool negated = false) {
    return Expr{plan::IsNull{std::move(operand), negated}, of(plan::TypeKind::Boolean)};
}

inline Expr between(Expr operand, Expr low, Expr high, bool negated = false) {
    return Expr{plan::Between{std::move(operand), std::move(low), std::move(high), negated},
                of(plan::TypeKind::Boolean)};
}

inline Expr in_list(Expr operand, std::vector<Expr> list, bool negated = false) {
    return Expr{plan::InList{std::move(operand), std::move(list), negated}, of(plan::TypeKind::Boolean)};
}

inline Expr call(std::string name, std::vector<Expr> args) {
    plan::Call node;
    node.name = std::move(name);
    // Built from node.name because the parameter has already been moved from: a call named "f"
    // gets the internal name "rz$f".
    node.internal = "rz$" + node.name;
    node.kind = plan::FunctionKind::Marker;
    node.args = std::move(args);
    return Expr{std::move(node), of(plan::TypeKind::Boolean)};
}

}  // namespace rerazuder::query::providers::test
