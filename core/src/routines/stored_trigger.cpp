#include "core/src/routines/stored_trigger.h"

#include <utility>

#include "platform/src/invariant.h"

namespace rerazuder::core {

namespace {

// Eq .. Gte.
bool is_trigger_expr_comparison(TriggerExprKind kind) {
    return kind >= TriggerExprKind::Eq && kind <= TriggerExprKind::Gte;
}

}  // namespace

TriggerExpr TriggerExpr::of(TriggerValue value) {
    TriggerExpr out;
    out.value = std::move(value);
    return out;
}

TriggerExpr TriggerExpr::compare(TriggerExprKind kind, TriggerValue left, TriggerValue right) {
    if (!is_trigger_expr_comparison(kind)) {
        platform::invariant_failed("trigger expression comparison built with a non-comparison kind");
    }
    TriggerExpr out;
    out.kind = kind;
    out.left = std::move(left);
    out.right = std::move(right);
    return out;
}

TriggerExpr TriggerExpr::is_null(TriggerValue value) {
    TriggerExpr out;
    out.kind = TriggerExprKind::IsNull;
    out.value = std::move(value);
    return out;
}

TriggerExpr TriggerExpr::is_not_null(TriggerValue value) {
    TriggerExpr out;
    out.kind = TriggerExprKind::IsNotNull;
    out.value = std::move(value);
    return out;
}

TriggerExpr TriggerExpr::junction(TriggerExprKind kind, TriggerExpr left, TriggerExpr right) {
    if (kind != TriggerExprKind::And && kind != TriggerExprKind::Or) {
        platform::invariant_failed("trigger expression junction built with a kind other than and/or");
    }
    TriggerExpr out;
    out.kind = kind;
    out.operands.reserve(2);
    out.operands.push_back(std::move(left));
    out.operands.push_back(std::move(right));
    return out;
}

TriggerExpr TriggerExpr::negate(TriggerExpr operand) {
    TriggerExpr out;
    out.kind = TriggerExprKind::Not;
    out.operands.push_back(std::move(operand));
    return out;
}

}  // namespace rerazuder::core
