#include "kit-python/src/transaction_methods.h"

#include <memory>

#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/friendly_filter.h"
#include "kit-python/src/gil.h"
#include "kit-python/src/kit_errors.h"
#include "kit/include/transaction/kit_transaction.h"
#include "kit/include/transaction/write_rules.h"

namespace rerazuder::kitpy {
namespace {

void roll_back_and_free(kit::KitTransaction* transaction) {
    // Freed even when the rollback throws; the throw reaches the guard.
    std::unique_ptr<kit::KitTransaction> owned(transaction);
    std::move(*owned).rollback();
}

}  // namespace

OpenKitTransaction hold_kit_transaction(kit::KitTransaction transaction) {
    return OpenKitTransaction(new kit::KitTransaction(std::move(transaction)), &roll_back_and_free);
}

tl::expected<std::optional<kit::Expr>, PyErr> optional_object_filter(const std::optional<std::string_view>& text) {
    if (!text) return std::optional<kit::Expr>();
    auto object = json_argument(kit::parse_json_object(*text));
    if (!object) return tl::unexpected(std::move(object.error()));
    auto filter = kit_answer(parse_friendly_filter(*object));
    if (!filter) return tl::unexpected(std::move(filter.error()));
    return std::optional<kit::Expr>(std::move(*filter));
}

tl::expected<kit::KitTransaction*, PyErr> open_transaction(TransactionObject& self) {
    if (!self.payload.transaction) {
        return tl::unexpected(deferred_exception(PyExc_RuntimeError, "transaction already closed"));
    }
    return self.payload.transaction.get();
}

Outcome transaction_commit(TransactionObject& self) {
    TransactionPayload& payload = self.payload;
    if (!payload.transaction) {
        return tl::unexpected(deferred_exception(PyExc_RuntimeError, "transaction already closed"));
    }
    // Taken out first: the Transaction is closed whatever the commit does.
    std::unique_ptr<kit::KitTransaction> taken(payload.transaction.release());
    // The engine's commit runs no Python code: other Python threads run
    // meanwhile. The Transaction stays exclusively borrowed (its other calls
    // are refused) and alive (the caller holds it), and the database's share
    // is kept until the commit ends.
    SharedKitDatabase kit = std::move(payload.kit);
    kit::KitResult<void> committed = [&] {
        ReleasedGil released;
        kit::KitResult<void> result = std::move(*taken).commit();
        taken.reset();
        kit.reset();
        return result;
    }();
    if (!committed) {
        return tl::unexpected(kit_error_to_pyerr(std::move(committed.error())));
    }
    return py_none();
}

Outcome transaction_rollback(TransactionObject& self) {
    TransactionPayload& payload = self.payload;
    if (payload.transaction) {
        std::unique_ptr<kit::KitTransaction> taken(payload.transaction.release());
        std::move(*taken).rollback();
    }
    payload.kit.reset();
    return py_none();
}

}  // namespace rerazuder::kitpy
