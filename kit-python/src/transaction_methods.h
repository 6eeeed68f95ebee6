#pragma once

// The Transaction's lifecycle (commit, rollback) and what every method of
// the class shares: the closed check and the reading of JSON arguments.

#include <optional>
#include <string_view>
#include <type_traits>

#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit-python/src/classes.h"
#include "kit-python/src/method_declaration.h"
#include "kit-python/src/kit_errors.h"
#include "kit-python/src/payloads.h"
#include "platform/include/json.h"

namespace rerazuder::kit {
class KitTransaction;
}

namespace rerazuder::kitpy {

// A kit transaction owned by a Transaction object; the deleter rolls back
// what was neither committed nor rolled back, then frees it.
OpenKitTransaction hold_kit_transaction(kit::KitTransaction transaction);

// The open kit transaction, or RuntimeError "transaction already closed".
tl::expected<kit::KitTransaction*, PyErr> open_transaction(TransactionObject& self);

// A JSON argument as its reader gave it; a reading failure is the kit's
// Storage error ("storage error: " and the reader's description).
template <class T>
tl::expected<T, PyErr> json_argument(platform::json::ReadResult<T> read) {
    if (!read) {
        return tl::unexpected(kit_error_to_pyerr(kit::kit_error_from_json_error(read.error())));
    }
    return std::move(*read);
}

// A kit answer, or its error raised through kit_error_to_pyerr.
template <class T>
tl::expected<T, PyErr> kit_answer(kit::KitResult<T> answer) {
    if (!answer) {
        return tl::unexpected(kit_error_to_pyerr(std::move(answer.error())));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*answer);
    }
}

// An optional friendly filter given as JSON text; the text must hold an
// object ("null" fails as malformed JSON), and no text is no filter.
tl::expected<std::optional<kit::Expr>, PyErr> optional_object_filter(const std::optional<std::string_view>& text);

// Transaction.commit and Transaction.rollback.
KITPY_METHOD(transaction, commit, Exclusive, (), "");
KITPY_METHOD(transaction, rollback, Exclusive, (), "");

}  // namespace rerazuder::kitpy
