#include "query/src/plan/literal_plans.h"

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "query/src/binder/type_rules.h"
#include "query/src/plan/printer.h"
#include "query/src/plan/walk.h"

namespace rerazuder::query::plan {

namespace {

// Calls f(value, type, origin) for every text literal of an expression.
template <class E, class F>
void literals_of_expr(E& expr, F& f) {
    visit_expr(expr, [&f](auto& e) {
        if (auto* literal = e.template as<Literal>(); literal && literal->origin != 0) {
            f(literal->value, e.type, literal->origin);
        }
        return true;
    });
}

// Every place of a translation a text literal's value reached: its
// parameters, its scans' pushed conjuncts and its IR.
template <class T, class F>
void literals_of(T& translation, F&& f) {
    for (auto& binding : translation.bindings) {
        if (binding.kind == translate::Binding::Kind::Value && binding.origin != 0) {
            f(binding.value, binding.type, binding.origin);
        }
    }
    for (auto& scan : translation.scans) {
        for (auto& pushed : scan.pushed) literals_of_expr(pushed, f);
    }
    if (!translation.ir) return;
    const Query& ir = *translation.ir;
    visit_query(ir, [&f](const Expr& e) {
        if (const auto* literal = e.as<Literal>(); literal && literal->origin != 0) {
            f(literal->value, e.type, literal->origin);
        }
        return true;
    });
    visit_selects(ir, [&f](const Select& select) {
        for (const RelationRef& ref : select.refs) {
            for (const Expr& pushed : ref.pushed) literals_of_expr(pushed, f);
        }
    });
}

// The literal a fresh bind makes of a text literal; `negated`: of a number
// written after a unary minus, which the binder folds into one literal.
Expr natural_literal(const sql::TextLiteral& literal, bool negated = false) {
    if (literal.kind == sql::TextLiteral::Kind::String) {
        return binder::literal_expr(Value{literal.value}, DataType::utf8());
    }
    return binder::number_literal(literal.value, negated);
}

using Values = LiteralPlans::Values;  // by origin in the planned text

void give_values(Expr& expr, const Values& values) {
    visit_expr(expr, [&values](Expr& e) {
        if (auto* literal = e.as<Literal>(); literal && literal->origin != 0) {
            if (const Value* found = LiteralPlans::value_at(values, literal->origin)) literal->value = *found;
        }
        return true;
    });
}

// `translation` with the new values of its free literals.
translate::Translation with_values(const translate::Translation& translation, const Values& values) {
    translate::Translation out = translation;
    for (translate::Binding& binding : out.bindings) {
        if (binding.origin == 0) continue;
        if (const Value* found = LiteralPlans::value_at(values, binding.origin)) binding.value = *found;
    }
    for (translate::ScanSpec& scan : out.scans) {
        for (Expr& pushed : scan.pushed) give_values(pushed, values);
    }
    if (translation.ir) {
        auto ir = std::make_shared<Query>(*translation.ir);
        visit_query(*ir, [&values](Expr& e) {
            give_values(e, values);
            return false;
        });
        visit_selects(*ir, [&values](Select& select) {
            for (RelationRef& ref : select.refs) {
                for (Expr& pushed : ref.pushed) give_values(pushed, values);
            }
        });
        out.ir = std::move(ir);
    }
    return out;
}

// Whether two translations are the same plan, values included.
bool same_plan(const translate::Translation& a, const translate::Translation& b) {
    if (a.sql != b.sql || a.output != b.output || a.volatility != b.volatility || a.serials != b.serials ||
        a.demangling != b.demangling || a.bindings.size() != b.bindings.size() || a.scans.size() != b.scans.size() ||
        a.read_set.size() != b.read_set.size() || !a.ir != !b.ir) {
        return false;
    }
    for (std::size_t i = 0; i < a.bindings.size(); ++i) {
        const translate::Binding& x = a.bindings[i];
        const translate::Binding& y = b.bindings[i];
        if (x.kind != y.kind || !(x.value == y.value) || x.type != y.type || x.scan != y.scan) return false;
    }
    for (std::size_t i = 0; i < a.scans.size(); ++i) {
        const translate::ScanSpec& x = a.scans[i];
        const translate::ScanSpec& y = b.scans[i];
        if (x.relation != y.relation || x.serial != y.serial || x.ref_id != y.ref_id || x.projection != y.projection ||
            x.pushed.size() != y.pushed.size()) {
            return false;
        }
        for (std::size_t j = 0; j < x.pushed.size(); ++j) {
            if (print_expr(x.pushed[j]) != print_expr(y.pushed[j])) return false;
        }
    }
    for (std::size_t i = 0; i < a.read_set.size(); ++i) {
        if (a.read_set[i].name != b.read_set[i].name || a.read_set[i].serial != b.read_set[i].serial ||
            a.read_set[i].kind != b.read_set[i].kind) {
            return false;
        }
    }
    return !a.ir || print_plan(*a.ir) == print_plan(*b.ir);
}

// A value of the literal's kind that no literal of the text is spelled as.
std::string other_spelling(const sql::TextLiteral& literal, std::size_t index) {
    const std::int64_t base = 7'340'033 + 2 * static_cast<std::int64_t>(index);
    const std::int64_t n = literal.value == std::to_string(base) ? base + 1 : base;
    switch (literal.kind) {
        case sql::TextLiteral::Kind::Integer: return std::to_string(n);
        case sql::TextLiteral::Kind::Real: return fmt::format("{}.5", n);
        case sql::TextLiteral::Kind::String: return fmt::format("~{}", n);
    }
    return std::to_string(n);
}

bool sorted_equal(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b) {
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    return a == b;
}

}  // namespace

const Value* LiteralPlans::value_at(const Values& values, std::uint32_t origin) {
    // Most texts have a literal or two; a long IN list is searched by halves.
    if (values.size() <= 8) {
        for (const auto& [at, value] : values) {
            if (at == origin) return &value;
        }
        return nullptr;
    }
    const auto found = std::lower_bound(values.begin(), values.end(), origin,
                                        [](const auto& entry, std::uint32_t at) { return entry.first < at; });
    return found != values.end() && found->first == origin ? &found->second : nullptr;
}

void LiteralPlans::key_of(const sql::LiteralShape& shape, const std::vector<bool>& free, std::string& key) {
    key.assign(shape.shape);
    for (std::size_t i = 0; i < shape.literals.size(); ++i) {
        if (free[i]) continue;
        const std::string& value = shape.literals[i].value;
        key += fmt::format("\x02{}:{}:", i, value.size());
        key += value;
    }
}

bool LiteralPlans::match(const sql::LiteralShape& shape, Match& into) const {
    std::lock_guard lock(mu_);
    const auto known = shapes_.find(shape.shape);
    if (known == shapes_.end() || known->second.size() != shape.literals.size()) return false;
    key_of(shape, known->second, into.key);
    const auto found = shared_.find(into.key);
    if (found == shared_.end()) return false;
    const Shared& entry = found->second;
    into.serial = entry.serial;
    Values& values = into.values;
    values.clear();
    for (const Slot& slot : entry.slots) {
        Expr literal = natural_literal(shape.literals[slot.index], slot.negated);
        if (literal.type != slot.type) return false;
        values.emplace_back(slot.origin, std::move(literal.as<Literal>()->value));
    }
    for (std::size_t i = 0; i < entry.classified.size(); ++i) {
        const binder::ClassifiedConjunct& classified = entry.classified[i];
        Expr& conjunct = entry.judged[i];
        give_values(conjunct, values);
        if (classified.relation->reclassify(conjunct, classified.ref, classified.filter_class) !=
            classified.filter_class) {
            return false;
        }
    }
    return true;
}

std::optional<translate::Translation> LiteralPlans::with_values(const Match& match) const {
    std::lock_guard lock(mu_);
    const auto found = shared_.find(match.key);
    if (found == shared_.end() || found->second.serial != match.serial) return std::nullopt;
    return plan::with_values(found->second.translation, match.values);
}

std::optional<translate::Translation> LiteralPlans::find(const sql::LiteralShape& shape) const {
    Match matched;
    if (!match(shape, matched)) return std::nullopt;
    return with_values(matched);
}

void LiteralPlans::learn(std::string_view text, const sql::LiteralShape& shape, const translate::Translation& planned,
                         const binder::LiteralInspection& inspection, const LiteralReplanner& replan) {
    const std::size_t count = shape.literals.size();
    const auto origin_of = [&shape](std::size_t i) { return shape.literals[i].offset + 1; };
    // A literal is free when the binder never read its value and every
    // place it reached holds it as written, or every place holds it folded
    // with the unary minus before it.
    struct Reached {
        bool as_written = true;
        bool negated = true;
    };
    std::map<std::uint32_t, Reached> reached_as;
    std::map<std::uint32_t, std::size_t> index_of;
    std::vector<Expr> natural;
    std::vector<Expr> negated;
    for (std::size_t i = 0; i < count; ++i) {
        index_of.emplace(origin_of(i), i);
        natural.push_back(natural_literal(shape.literals[i]));
        negated.push_back(natural_literal(shape.literals[i], true));
    }
    bool stray = false;
    literals_of(planned, [&](const Value& value, const DataType& type, std::uint32_t origin) {
        const auto index = index_of.find(origin);
        if (index == index_of.end()) {
            stray = true;
            return;
        }
        const auto holds = [&](const Expr& literal) {
            return type == literal.type && value == literal.as<Literal>()->value;
        };
        Reached& place = reached_as[origin];
        place.as_written = place.as_written && holds(natural[index->second]);
        place.negated = place.negated && shape.literals[index->second].kind != sql::TextLiteral::Kind::String &&
                        holds(negated[index->second]);
    });
    std::vector<bool> free(count, false);
    std::vector<Slot> slots;
    for (std::size_t i = 0; i < count && !stray; ++i) {
        const std::uint32_t origin = origin_of(i);
        const auto reached = reached_as.find(origin);
        const auto& inspected = inspection.inspected();
        if (reached == reached_as.end() || !(reached->second.as_written || reached->second.negated) ||
            std::find(inspected.begin(), inspected.end(), origin) != inspected.end()) {
            continue;
        }
        // A zero reads the same either way: taken as written, and planning
        // with other values below tells whether it was.
        const bool folded = !reached->second.as_written;
        free[i] = true;
        slots.push_back(Slot{i, origin, (folded ? negated : natural)[i].type, folded});
    }
    if (slots.empty()) return;
    // Values are given in slot order and looked up by origin.
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.origin < b.origin; });

    // The same text with other values in the free literals must plan alike.
    std::vector<std::string> spellings(count);
    for (const Slot& slot : slots) spellings[slot.index] = other_spelling(shape.literals[slot.index], slot.index);
    const std::string other_text = sql::respell_literals(text, shape.literals, spellings);
    auto other_shape = sql::literal_shape(other_text);
    if (!other_shape || other_shape->literals.size() != count) return;
    binder::LiteralInspection other_inspection;
    if (!other_inspection.recording()) return;
    auto other = replan(other_text);
    other_inspection.stop();
    if (!other) return;
    Values values;
    std::vector<std::uint32_t> mapped_inspected;
    for (std::uint32_t origin : inspection.inspected()) {
        const auto index = index_of.find(origin);
        if (index != index_of.end()) mapped_inspected.push_back(other_shape->literals[index->second].offset + 1);
    }
    if (!sorted_equal(mapped_inspected, other_inspection.inspected())) return;
    for (const Slot& slot : slots) {
        values.emplace_back(slot.origin,
                            natural_literal(other_shape->literals[slot.index], slot.negated).as<Literal>()->value);
    }
    if (!same_plan(plan::with_values(planned, values), *other)) return;
    const auto& classified = inspection.classified();
    const auto& other_classified = other_inspection.classified();
    if (classified.size() != other_classified.size()) return;
    for (std::size_t i = 0; i < classified.size(); ++i) {
        if (classified[i].filter_class != other_classified[i].filter_class) return;
    }

    std::lock_guard lock(mu_);
    if (shapes_.size() >= capacity_) shapes_.clear();
    if (shared_.size() >= capacity_) shared_.clear();
    shapes_[shape.shape] = free;
    std::vector<Expr> judged;
    judged.reserve(classified.size());
    for (const binder::ClassifiedConjunct& conjunct : classified) judged.push_back(conjunct.conjunct);
    std::string key;
    key_of(shape, free, key);
    shared_.insert_or_assign(std::move(key),
                             Shared{planned, std::move(slots), classified, ++last_serial_, std::move(judged)});
}

void LiteralPlans::clear() {
    std::unordered_map<std::string, Shared> dropped;
    std::lock_guard lock(mu_);
    shapes_.clear();
    dropped.swap(shared_);
}

std::size_t LiteralPlans::size() const {
    std::lock_guard lock(mu_);
    return shared_.size();
}

}  // namespace rerazuder::query::plan
