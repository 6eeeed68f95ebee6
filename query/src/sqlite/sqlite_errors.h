#pragma once

// How a failure inside SQLite reaches the caller. A callback of ours (a
// function body, a vtab cursor, the progress handler) that fails puts its
// `QueryError` in the connection's pending slot and returns SQLITE_ERROR;
// when prepare or step then fails, the slot is taken first and returned
// unchanged, so cancellation, deadline and limit errors keep their variant
// and commit progress. Only without one does SQLite's own text count: it is
// demangled through the statement's names and becomes QueryEngine.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "query/src/records/query_error.h"

struct sqlite3;

namespace rerazuder::query {

// Keeps the first error raised in a callback; later ones are the same
// failure seen again on the way out and are dropped.
class PendingError {
public:
    void put(QueryError error) {
        if (!error_) error_.emplace(std::move(error));
    }
    bool holds() const { return error_.has_value(); }
    std::optional<QueryError> take() { return std::exchange(error_, std::nullopt); }
    void clear() { error_.reset(); }

private:
    std::optional<QueryError> error_;
};

// The user's name for a mangled one (`rz$t<n>`, `c<i>`, `rz$<f>`, `r<i>`),
// or nothing when the name is not the statement's.
using Demangler = std::function<std::optional<std::string>(std::string_view mangled)>;

// SQLite's message with every mangled name replaced by the user's. A name
// the statement does not know that still starts with "rz$" (the scan
// reference, a hoisted block) reads "<internal>", so no "rz$" ever leaves.
std::string demangle_message(std::string_view message, const Demangler& demangle);

// The error of a failed prepare or step: the pending one when a callback
// raised it; SQLITE_NOMEM as ResourceLimitExceeded "SQL executor memory";
// otherwise QueryEngine holding SQLite's demangled message.
QueryError sqlite_failure(sqlite3* db, int rc, PendingError& pending, const Demangler& demangle);

// The limit SQLite's allocations are held to (process-wide); 0 for none.
std::uint64_t sqlite_memory_limit();

// Holds SQLite's allocations, process-wide, to `bytes`; set once, at the
// first session build (later calls keep the first limit).
void limit_sqlite_memory(std::uint64_t bytes);

}  // namespace rerazuder::query
