#pragma once

// A relation for binder and translator tests: a name, a schema, and a
// classifier that answers Exact for `column = literal` on chosen columns and
// Inexact for comparisons on others.

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "query/src/binder/relation.h"
#include "query/src/binder/session_catalog.h"

namespace rerazuder::query::test {

class FakeRelation final : public binder::Relation {
public:
    FakeRelation(std::string name, std::vector<plan::Field> fields,
                 binder::RelationKind kind = binder::RelationKind::EngineTable)
        : name_(std::move(name)), schema_(std::move(fields)), kind_(kind) {}

    const std::string& name() const override { return name_; }
    const plan::Schema& schema() const override { return schema_; }
    binder::RelationKind kind() const override { return kind_; }

    binder::FilterClass classify(const plan::Expr& conjunct, std::uint32_t ref) const override {
        seen.emplace_back(conjunct.node.index(), ref);
        if (const auto* call = conjunct.as<plan::Call>(); call && call->kind == plan::FunctionKind::Marker) {
            return markers ? binder::FilterClass::Exact : binder::FilterClass::Unsupported;
        }
        const auto* b = conjunct.as<plan::Binary>();
        if (!b) return binder::FilterClass::Unsupported;
        const auto* col = b->left->as<plan::ColumnRef>();
        if (!col || !b->right->is<plan::Literal>()) return binder::FilterClass::Unsupported;
        if (b->op == plan::BinaryOp::Eq && exact_columns.count(col->column)) return binder::FilterClass::Exact;
        if (inexact_columns.count(col->column)) return binder::FilterClass::Inexact;
        return binder::FilterClass::Unsupported;
    }

    std::set<std::uint32_t> exact_columns;
    std::set<std::uint32_t> inexact_columns;
    bool markers = false;
    mutable std::vector<std::pair<std::size_t, std::uint32_t>> seen;

private:
    std::string name_;
    plan::Schema schema_;
    binder::RelationKind kind_;
};

inline plan::Field field(std::string name, plan::DataType type) { return plan::Field{std::move(name), type, true}; }

}  // namespace rerazuder::query::test
