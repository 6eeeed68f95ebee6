#include "query/src/records/query_error.h"

#include <fmt/format.h>

namespace rerazuder::query {

namespace {

// The executor's name as its messages carry it.
constexpr std::string_view kQueryEngineName = "sqlite";

std::string epoch_text(const std::optional<std::uint64_t>& epoch) {
    return epoch ? fmt::format("Some({})", *epoch) : std::string("None");
}

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

const std::string& QueryError::text() const {
    static const std::string kEmpty;
    if (const auto* arrow = std::get_if<ArrowText>(&value_)) return arrow->text;
    if (const auto* engine = std::get_if<EngineText>(&value_)) return engine->text;
    if (const auto* schema = std::get_if<SchemaText>(&value_)) return schema->text;
    if (const auto* state = std::get_if<StateText>(&value_)) return state->text;
    return kEmpty;
}

std::string to_string(const QueryError& error) {
    using Q = QueryError;
    return std::visit(
        Overloaded{
            [](const core::Error& e) { return "rerazuder error: " + e.message(); },
            [](const Q::ArrowText& t) { return "arrow error: " + t.text; },
            [](const Q::EngineText& t) { return fmt::format("{} error: {}", kQueryEngineName, t.text); },
            [](const Q::SchemaText& t) { return "schema error: " + t.text; },
            [](const QueryCancelled& c) {
                return fmt::format("query {} cancelled: {}", query_id_to_string(c.query_id), core::name(c.reason));
            },
            [](const DeadlineExceeded& d) {
                return fmt::format("query {} deadline exceeded", query_id_to_string(d.query_id));
            },
            [](const QueryIdConflict& c) {
                return fmt::format("query id {} is already active or retained", query_id_to_string(c.query_id));
            },
            [](const QueryRegistryFull&) { return std::string("SQL query registry is full"); },
            [](const ResultLimitExceeded& r) {
                return fmt::format("query {} result limit exceeded: {}", query_id_to_string(r.query_id), r.message);
            },
            [](const TransactionAborted&) {
                return std::string("transaction is aborted; ROLLBACK or ROLLBACK TO SAVEPOINT is required");
            },
            [](const NoSqlTransaction&) { return std::string("no SQL transaction is open"); },
            [](const SavepointNotFound& s) { return fmt::format("no savepoint named '{}'", s.name); },
            [](const CommitOutcome& c) {
                return fmt::format("query {} commit outcome: committed={}, committed_statements={}, "
                                   "last_commit_epoch={}: {}",
                                   query_id_to_string(c.query_id), c.commit.committed, c.commit.committed_statements,
                                   epoch_text(c.commit.last_commit_epoch), c.message);
            },
            [](const OutcomeUnknown& o) {
                return fmt::format("query {} durable outcome is unknown: {}", query_id_to_string(o.query_id),
                                   o.message);
            },
            [](const Q::StateText& t) { return "invalid query state: " + t.text; },
        },
        error.value_);
}

}  // namespace rerazuder::query
