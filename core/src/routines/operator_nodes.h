#pragma once

// Comparisons, And, Or and Not as the routines' two condition trees build
// and read them alike: a trigger's WHEN expression (TriggerExpr) and its steps' row
// conditions (TriggerCondition). Each node keeps its operands in one list.

#include <string_view>
#include <utility>

#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// Eq .. Gte: the comparisons, in the same order in both kinds.
template <class Kind>
bool is_comparison_kind(Kind kind) {
    return kind >= Kind::Eq && kind <= Kind::Gte;
}

// A node of `kind` (And or Or) over two operands; `refusal` names the
// invariant a caller broke by passing another kind.
template <class Node, class Kind>
Node junction_node(Kind kind, Node left, Node right, const char* refusal) {
    if (kind != Kind::And && kind != Kind::Or) platform::invariant_failed(refusal);
    Node out;
    out.kind = kind;
    out.operands.reserve(2);
    out.operands.push_back(std::move(left));
    out.operands.push_back(std::move(right));
    return out;
}

template <class Node>
Node negation_node(Node operand) {
    Node out;
    out.kind = decltype(out.kind)::Not;
    out.operands.push_back(std::move(operand));
    return out;
}

// An And or Or node read from "left" and "right", a Not from "value", each
// operand by `read_operand(object, key)`; its first failure as it comes.
template <class Node, class Kind, class ReadOperand>
auto read_operator_node(const platform::json::JsonObject& object, Kind kind, ReadOperand read_operand)
    -> decltype(read_operand(object, std::string_view())) {
    if (kind == Kind::Not) {
        auto operand = read_operand(object, "value");
        if (!operand) return operand;
        return Node::negate(std::move(*operand));
    }
    auto left = read_operand(object, "left");
    if (!left) return left;
    auto right = read_operand(object, "right");
    if (!right) return right;
    return Node::junction(kind, std::move(*left), std::move(*right));
}

// The members of an And or Or node ("left", "right") or a Not ("value"),
// each operand by `write_operand(out, operand)`, into the open object.
template <class Node, class WriteOperand>
void write_operator_node(platform::json::JsonWriter& out, const Node& node, WriteOperand write_operand) {
    if (node.kind == decltype(node.kind)::Not) {
        out.key("value");
        write_operand(out, node.operands.at(0));
        return;
    }
    out.key("left");
    write_operand(out, node.operands.at(0));
    out.key("right");
    write_operand(out, node.operands.at(1));
}

}  // namespace rerazuder::core
