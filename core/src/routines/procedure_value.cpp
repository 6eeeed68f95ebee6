#include "core/src/routines/procedure_value.h"

#include <utility>

#include "platform/include/expected.h"

namespace rerazuder::core {

ProcedureValue ProcedureValue::literal_of(Value value) {
    ProcedureValue out;
    out.literal = std::move(value);
    return out;
}

ProcedureValue ProcedureValue::param(std::string name) {
    ProcedureValue out;
    out.kind = ProcedureValueKind::Param;
    out.reference = std::move(name);
    return out;
}

ProcedureValue ProcedureValue::step_output(ProcedureValueKind kind, std::string step_id) {
    if (kind != ProcedureValueKind::StepRows && kind != ProcedureValueKind::StepRow &&
        kind != ProcedureValueKind::StepScalar) {
        platform::invariant_failed("procedure step output built with a kind that names no step");
    }
    ProcedureValue out;
    out.kind = kind;
    out.reference = std::move(step_id);
    return out;
}

ProcedureValue ProcedureValue::object(std::vector<ProcedureObjectEntry> entries) {
    ProcedureValue out;
    out.kind = ProcedureValueKind::Object;
    out.entries = std::move(entries);
    return out;
}

ProcedureValue ProcedureValue::array(std::vector<ProcedureValue> elements) {
    ProcedureValue out;
    out.kind = ProcedureValueKind::Array;
    out.elements = std::move(elements);
    return out;
}

}  // namespace rerazuder::core
