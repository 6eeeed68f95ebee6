#pragma once

// The SQL layer's error: fifteen variants in a fixed order (the order is the
// variant index) and their one-line messages, defined here and nowhere else.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/include/errors.h"
#include "core/include/execution.h"
#include "platform/include/expected.h"
#include "query/src/session/query_id.h"

namespace rerazuder::query {

// What a query had committed when it stopped, as its errors carry it.
struct CommitFields {
    bool committed = false;
    std::uint64_t committed_statements = 0;
    std::optional<std::uint64_t> last_commit_epoch;
    std::optional<std::uint64_t> first_commit_statement_index;
    std::optional<std::uint64_t> last_commit_statement_index;

    friend bool operator==(const CommitFields&, const CommitFields&) = default;
};

struct QueryCancelled {
    QueryId query_id{};
    core::CancellationReason reason = core::CancellationReason::None;
    CommitFields commit;
    std::uint64_t completed_statements = 0;
    std::uint64_t cancelled_statement_index = 0;
};

struct DeadlineExceeded {
    QueryId query_id{};
    std::optional<std::uint64_t> timeout_ms;
    CommitFields commit;
    std::uint64_t completed_statements = 0;
    std::uint64_t cancelled_statement_index = 0;
};

struct QueryIdConflict {
    QueryId query_id{};
};

struct QueryRegistryFull {};

// The fields of ResultLimitExceeded and CommitOutcome.
struct ProgressMessage {
    QueryId query_id{};
    CommitFields commit;
    std::uint64_t completed_statements = 0;
    std::uint64_t statement_index = 0;
    std::string message;
};

struct ResultLimitExceeded : ProgressMessage {};
struct TransactionAborted {};
struct NoSqlTransaction {};
struct SavepointNotFound {
    std::string name;
};
struct CommitOutcome : ProgressMessage {};
struct OutcomeUnknown {
    QueryId query_id{};
    std::string message;
};

class QueryError {
public:
    enum class Kind : std::uint8_t {
        Core,
        Arrow,
        QueryEngine,
        Schema,
        QueryCancelled,
        DeadlineExceeded,
        QueryIdConflict,
        QueryRegistryFull,
        ResultLimitExceeded,
        TransactionAborted,
        NoSqlTransaction,
        SavepointNotFound,
        CommitOutcome,
        OutcomeUnknown,
        InvalidQueryState,
    };

    static QueryError core(core::Error error) { return QueryError(std::move(error)); }
    static QueryError arrow(std::string text) { return QueryError(ArrowText{std::move(text)}); }
    static QueryError query_engine(std::string text) { return QueryError(EngineText{std::move(text)}); }
    static QueryError schema(std::string text) { return QueryError(SchemaText{std::move(text)}); }
    static QueryError invalid_query_state(std::string text) { return QueryError(StateText{std::move(text)}); }
    template <class Variant>
    static QueryError of(Variant value) {
        return QueryError(Storage(std::move(value)));
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is(Kind kind) const { return this->kind() == kind; }

    // The payload of a structured variant; nullptr for another variant.
    template <class Variant>
    const Variant* as() const {
        return std::get_if<Variant>(&value_);
    }
    // Core only.
    const core::Error& core_error() const { return std::get<core::Error>(value_); }
    // The owned text of Arrow, QueryEngine, Schema and InvalidQueryState.
    const std::string& text() const;

private:
    struct ArrowText {
        std::string text;
    };
    struct EngineText {
        std::string text;
    };
    struct SchemaText {
        std::string text;
    };
    struct StateText {
        std::string text;
    };
    using Storage = std::variant<core::Error, ArrowText, EngineText, SchemaText, QueryCancelled, DeadlineExceeded,
                                 QueryIdConflict, QueryRegistryFull, ResultLimitExceeded, TransactionAborted,
                                 NoSqlTransaction, SavepointNotFound, CommitOutcome, OutcomeUnknown, StateText>;

    explicit QueryError(Storage value) : value_(std::move(value)) {}

    friend std::string to_string(const QueryError& error);

    Storage value_;
};

// The error's message: one line, no trailing newline.
std::string to_string(const QueryError& error);

template <class T>
using QueryResult = tl::expected<T, QueryError>;

inline tl::unexpected<QueryError> fail(QueryError error) { return tl::unexpected<QueryError>(std::move(error)); }

}  // namespace rerazuder::query
