#include "core/src/routines/stored_trigger.h"

#include <utility>

#include "core/src/routines/operator_nodes.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

TriggerExpr TriggerExpr::of(TriggerValue value) {
    TriggerExpr out;
    out.value = std::move(value);
    return out;
}

TriggerExpr TriggerExpr::compare(TriggerExprKind kind, TriggerValue left, TriggerValue right) {
    if (!is_comparison_kind(kind)) {
        platform::invariant_failed("trigger expression comparison built with a non-comparison kind");
    }
    TriggerExpr out;
    out.kind = kind;
    out.left = std::move(left);
    out.right = std::move(right);
    return out;
}

TriggerExpr TriggerExpr::is_null(TriggerValue value) {
    TriggerExpr out = of(std::move(value));
    out.kind = TriggerExprKind::IsNull;
    return out;
}

TriggerExpr TriggerExpr::is_not_null(TriggerValue value) {
    TriggerExpr out = of(std::move(value));
    out.kind = TriggerExprKind::IsNotNull;
    return out;
}

TriggerExpr TriggerExpr::junction(TriggerExprKind kind, TriggerExpr left, TriggerExpr right) {
    return junction_node(kind, std::move(left), std::move(right),
                         "trigger expression junction built with a kind other than and/or");
}

TriggerExpr TriggerExpr::negate(TriggerExpr operand) { return negation_node(std::move(operand)); }

}  // namespace rerazuder::core
