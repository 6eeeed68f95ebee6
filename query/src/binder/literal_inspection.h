#pragma once

// What binding one statement learned from the values of its text's
// literals. A statement planned once may serve another text that differs
// only in literals, but only where no literal's value decided anything: a
// literal the binder converted, read as a count, a position or a constant
// argument is noted as inspected (the other text must spell it alike), and a
// conjunct offered to a relation's pushdown is kept with its class, so the
// class can be asked again for the other text's values.
//
// One recording runs per thread at a time, for the statement being bound;
// outside a recording the notes cost one thread-local test.

#include <cstdint>
#include <memory>
#include <vector>

#include "query/src/binder/relation.h"
#include "query/src/plan/ir.h"

namespace rerazuder::query::binder {

struct ClassifiedConjunct {
    std::shared_ptr<const Relation> relation;
    std::uint32_t ref = 0;
    plan::Expr conjunct;
    FilterClass filter_class = FilterClass::Unsupported;
};

class LiteralInspection {
public:
    // Records on this thread until stopped or destroyed; recordings do not nest (an
    // inner one records nothing, the outer one keeps recording).
    LiteralInspection();
    ~LiteralInspection();
    LiteralInspection(const LiteralInspection&) = delete;
    LiteralInspection& operator=(const LiteralInspection&) = delete;

    // Text literals (by origin) whose value the binder read.
    const std::vector<std::uint32_t>& inspected() const { return inspected_; }
    // Conjuncts holding text literals that a relation classified.
    const std::vector<ClassifiedConjunct>& classified() const { return classified_; }
    // Whether this one records (no other recording was running when it
    // began) and has not stopped.
    bool recording() const { return recording_; }
    // Records no more; what was recorded stays.
    void stop();

private:
    friend void note_literal_inspected(const plan::Expr& expr);
    friend void note_literal_inspected(std::uint32_t origin);
    friend void note_classified(const std::shared_ptr<const Relation>& relation, std::uint32_t ref,
                                const plan::Expr& conjunct, FilterClass filter_class);

    bool recording_ = false;
    std::vector<std::uint32_t> inspected_;
    std::vector<ClassifiedConjunct> classified_;
};

// Notes `expr`, when it is a text literal, as one whose value was read.
void note_literal_inspected(const plan::Expr& expr);
void note_literal_inspected(std::uint32_t origin);
// Notes the class a relation gave a conjunct, when the conjunct holds a
// text literal.
void note_classified(const std::shared_ptr<const Relation>& relation, std::uint32_t ref, const plan::Expr& conjunct,
                     FilterClass filter_class);

}  // namespace rerazuder::query::binder
