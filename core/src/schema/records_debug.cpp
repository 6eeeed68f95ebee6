// Debug renderings of the default and check expressions and the algorithm
// names; error messages quote them. The other schema records derive theirs
// from their descriptions (schema_record_forms.cpp).

#include "core/src/debug_text.h"
#include "core/src/schema/schema.h"
#include "core/src/value.h"

namespace rerazuder::core {

namespace dt = debug_text;

namespace {

std::string num(uint64_t value) { return std::to_string(value); }
std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string DefaultExpr::debug() const {
    switch (kind_) {
        case DefaultKind::Static: return fmt::format("Static({})", value_debug(value_));
        case DefaultKind::Now:
        case DefaultKind::Uuid: return std::string(kDefaultKindNames[static_cast<std::size_t>(kind_)]);
    }
    return {};
}

std::string ann_algorithm_debug(AnnAlgorithm algorithm) {
    switch (algorithm) {
        case AnnAlgorithm::Hnsw: return "Hnsw";
        case AnnAlgorithm::DiskAnn: return "DiskAnn";
        case AnnAlgorithm::Ivf: return "Ivf";
    }
    return {};
}

std::string CheckExpr::debug() const {
    const std::string name(check_expr_kind_name(kind));
    switch (kind) {
        case CheckExprKind::True: return name;
        case CheckExprKind::Col:
        case CheckExprKind::IsNull:
        case CheckExprKind::IsNotNull: return fmt::format("{}({})", name, column);
        case CheckExprKind::Lit: return fmt::format("Lit({})", value_debug(literal));
        case CheckExprKind::Not: return fmt::format("Not({})", operands.at(0).debug());
        case CheckExprKind::Regex:
            return dt::record("Regex", {{"col", num(column)},
                                        {"pattern", dt::quoted(pattern)},
                                        {"negated", flag(negated)},
                                        {"case_insensitive", flag(case_insensitive)},
                                        {"cached", cached.get() == nullptr
                                                       ? std::string("None")
                                                       : fmt::format("Some(Regex({}))", dt::quoted(pattern))}});
        default:
            return fmt::format("{}({}, {})", name, operands.at(0).debug(), operands.at(1).debug());
    }
}

}  // namespace rerazuder::core
