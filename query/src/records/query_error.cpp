#include "query/src/records/query_error.h"

#include "query/src/records/query_error_debug.h"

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

namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string commit_debug(const CommitFields& commit) {
    return fmt::format(
        "committed: {}, committed_statements: {}, last_commit_epoch: {}, first_commit_statement_index: {}, "
        "last_commit_statement_index: {}",
        commit.committed, commit.committed_statements, epoch_text(commit.last_commit_epoch),
        epoch_text(commit.first_commit_statement_index), epoch_text(commit.last_commit_statement_index));
}

std::string progress_debug(std::string_view name, const ProgressMessage& p) {
    return fmt::format("{} {{ query_id: {}, {}, completed_statements: {}, statement_index: {}, message: {} }}", name,
                       query_id_to_string(p.query_id), commit_debug(p.commit), p.completed_statements,
                       p.statement_index, quoted(p.message));
}

}  // namespace

std::string debug_text(const QueryError& error) {
    using K = QueryError::Kind;
    switch (error.kind()) {
        case K::Core: return "Core(" + error.core_error().debug() + ")";
        case K::Arrow: return "Arrow(" + quoted(error.text()) + ")";
        case K::QueryEngine: return "QueryEngine(" + quoted(error.text()) + ")";
        case K::Schema: return "Schema(" + quoted(error.text()) + ")";
        case K::QueryCancelled: {
            const auto& c = *error.as<QueryCancelled>();
            return fmt::format(
                "QueryCancelled {{ query_id: {}, reason: {}, {}, completed_statements: {}, "
                "cancelled_statement_index: {} }}",
                query_id_to_string(c.query_id), core::name(c.reason), commit_debug(c.commit), c.completed_statements,
                c.cancelled_statement_index);
        }
        case K::DeadlineExceeded: {
            const auto& d = *error.as<DeadlineExceeded>();
            return fmt::format(
                "DeadlineExceeded {{ query_id: {}, timeout_ms: {}, {}, completed_statements: {}, "
                "cancelled_statement_index: {} }}",
                query_id_to_string(d.query_id), epoch_text(d.timeout_ms), commit_debug(d.commit),
                d.completed_statements, d.cancelled_statement_index);
        }
        case K::QueryIdConflict:
            return fmt::format("QueryIdConflict {{ query_id: {} }}",
                               query_id_to_string(error.as<QueryIdConflict>()->query_id));
        case K::QueryRegistryFull: return "QueryRegistryFull";
        case K::ResultLimitExceeded: return progress_debug("ResultLimitExceeded", *error.as<ResultLimitExceeded>());
        case K::TransactionAborted: return "TransactionAborted";
        case K::NoSqlTransaction: return "NoSqlTransaction";
        case K::SavepointNotFound:
            return fmt::format("SavepointNotFound {{ name: {} }}", quoted(error.as<SavepointNotFound>()->name));
        case K::CommitOutcome: return progress_debug("CommitOutcome", *error.as<CommitOutcome>());
        case K::OutcomeUnknown: {
            const auto& o = *error.as<OutcomeUnknown>();
            return fmt::format("OutcomeUnknown {{ query_id: {}, message: {} }}", query_id_to_string(o.query_id),
                               quoted(o.message));
        }
        case K::InvalidQueryState: return "InvalidQueryState(" + quoted(error.text()) + ")";
    }
    return {};
}

}  // namespace rerazuder::query
