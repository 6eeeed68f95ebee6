#pragma once

// The row source of the kit's evaluator inside a transaction: the
// transaction's own reads, so every row it hands out carries the
// transaction's staged writes.

#include "kit/src/query/query_context.h"

namespace rerazuder::kit {

class KitTransaction;

class TransactionRowSource final : public RowSource {
public:
    explicit TransactionRowSource(const KitTransaction& txn) : txn_(txn) {}
    [[nodiscard]] KitResult<std::vector<KitRow>> rows(
        std::string_view table, const std::vector<core::QueryCondition>& conditions) const override;
    [[nodiscard]] bool takes_conditions(std::string_view table) const override;
    [[nodiscard]] EngineIndexes engine_indexes(const Table& table) const override;
    [[nodiscard]] KitResult<bool> visit_narrow_rows(std::string_view table, const std::vector<std::string>& columns,
                                                    const NarrowRowVisitor& visit) const override;
    [[nodiscard]] KitResult<bool> visit_column_rows(std::string_view table, const std::vector<std::string>& columns,
                                                    const std::vector<core::QueryCondition>& conditions,
                                                    const std::vector<core::TextCellEquals>& leave_out,
                                                    const ColumnRowsVisitor& visit) const override;

private:
    const KitTransaction& txn_;
};

}  // namespace rerazuder::kit
