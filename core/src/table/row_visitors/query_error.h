#pragma once

// The SQL layer's statement error, in the narrow form the table engine's
// statement visitors produce and carry: an engine error, a schema text, or
// the running query's own interruption, which only the SQL layer describes.
// The SQL layer keeps its wider error beside this one and takes these three
// cases over unchanged.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "core/src/error.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

// A query stopped from outside: cancelled, or past its deadline. `message`
// is the SQL layer's text (it names the query and its commit progress).
struct QueryInterruption {
    enum class Kind : uint8_t { Cancelled, DeadlineExceeded };
    Kind kind = Kind::Cancelled;
    std::string message;

    friend bool operator==(const QueryInterruption&, const QueryInterruption&) = default;
};

class QueryError {
public:
    enum class Kind : uint8_t { Core, Schema, Interrupted };

    static QueryError core(Error error) { return QueryError(std::move(error)); }
    static QueryError schema(std::string text) { return QueryError(SchemaText{std::move(text)}); }
    static QueryError interrupted(QueryInterruption interruption) { return QueryError(std::move(interruption)); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // Core only.
    const Error& core_error() const { return std::get<Error>(value_); }
    // Interrupted only.
    const QueryInterruption& interruption() const { return std::get<QueryInterruption>(value_); }
    // The engine error's message, the schema text or the interruption's text.
    std::string message() const;

private:
    struct SchemaText {
        std::string text;
    };
    using Storage = std::variant<Error, SchemaText, QueryInterruption>;

    explicit QueryError(Storage value) : value_(std::move(value)) {}

    Storage value_;
};

template <class T>
using QueryResult = tl::expected<T, QueryError>;

inline tl::unexpected<QueryError> fail(QueryError error) { return tl::unexpected<QueryError>(std::move(error)); }

}  // namespace rerazuder::core
