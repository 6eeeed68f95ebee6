/*
 * Records, per thread, which literals binding looked at and how conjuncts were classified. A
 * LiteralInspection collects notes from its construction until stop or destruction, and the note
 * functions do nothing while none is active.
 */
#include "query/src/binder/literal_inspection.h"

#include "query/src/plan/walk.h"

namespace rerazuder::query::binder {

namespace {

thread_local LiteralInspection* current = nullptr;

bool holds_text_literal(const plan::Expr& expr) {
    bool found = false;
    plan::visit_expr(expr, [&found](const plan::Expr& e) {
        if (const auto* literal = e.as<plan::Literal>(); literal && literal->origin != 0) found = true;
        return !found;
    });
    return found;
}

}  // namespace

LiteralInspection::LiteralInspection() {
    // A nested inspection stays inert: recording_ is not set, so its stop leaves the outer one
    // collecting.
    if (current != nullptr) return;
    current = this;
    recording_ = true;
}

LiteralInspection::~LiteralInspection() { stop(); }

void LiteralInspection::stop() {
    if (!recording_) return;
    current = nullptr;
    recording_ = false;
}

void note_literal_inspected(std::uint32_t origin) {
    // Origin 0 marks a literal with no place to record.
    if (current == nullptr || origin == 0) return;
    current->inspected_.push_back(origin);
}

void note_literal_inspected(const plan::Expr& expr) {
    if (current == nullptr) return;
    if (const auto* literal = expr.as<plan::Literal>()) note_literal_inspected(literal->origin);
}

void note_classified(const std::shared_ptr<const Relation>& relation, std::uint32_t ref, const plan::Expr& conjunct,
                     FilterClass filter_class) {
    // Conjuncts without a literal of nonzero origin are skipped, which spares copying them.
    if (current == nullptr || !holds_text_literal(conjunct)) return;
    current->classified_.push_back(ClassifiedConjunct{relation, ref, conjunct, filter_class});
}

}  // namespace rerazuder::query::binder
