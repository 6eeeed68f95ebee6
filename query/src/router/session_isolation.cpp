#include "query/src/router/session_isolation.h"

#include <mutex>
#include <shared_mutex>

#include "query/src/rewrite/normalize.h"

namespace rerazuder::query {

std::uint8_t isolation_code(std::optional<IsolationLevel> level) {
    if (!level) return kIsolationUnset;
    switch (*level) {
        case IsolationLevel::RepeatableRead: return kIsolationRepeatableRead;
        case IsolationLevel::ReadCommitted: return kIsolationReadCommitted;
        case IsolationLevel::Serializable: return kIsolationSerializable;
    }
    return kIsolationUnset;
}

std::optional<IsolationLevel> isolation_from_code(std::uint8_t code) {
    switch (code) {
        case kIsolationRepeatableRead: return IsolationLevel::RepeatableRead;
        case kIsolationReadCommitted: return IsolationLevel::ReadCommitted;
        case kIsolationSerializable: return IsolationLevel::Serializable;
        default: return std::nullopt;
    }
}

void set_isolation_level(SqlSession& session, std::uint8_t code, bool session_wide) {
    const std::optional<IsolationLevel> level = isolation_from_code(code);
    if (session_wide) {
        if (!level) return;
        std::unique_lock lock(session.isolation_mu);
        session.default_isolation = *level;
        return;
    }
    std::lock_guard lock(session.transaction_mu);
    session.transaction.isolation = level;
}

CommitIsolation commit_isolation_and_read_tables(SqlSession& session) {
    CommitIsolation out;
    std::lock_guard lock(session.transaction_mu);
    if (session.transaction.isolation) {
        out.code = isolation_code(session.transaction.isolation);
    } else {
        std::shared_lock isolation(session.isolation_mu);
        out.code = isolation_code(session.default_isolation);
    }
    out.read_tables.assign(session.transaction.read_set.begin(), session.transaction.read_set.end());
    return out;
}

void track_prepared_statement_name(SqlSession& session, std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' ||
                                   text[start] == '\r' || text[start] == '\f' || text[start] == '\v')) {
        ++start;
    }
    // Only a PREPARE or DEALLOCATE is lowered and read: nearly every text
    // is neither, and its first byte tells.
    if (start == text.size() || ((text[start] | 0x20) != 'p' && (text[start] | 0x20) != 'd')) return;
    std::string lowered(text.substr(start));
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string_view rest(lowered);
    if (rest.starts_with("prepare ")) {
        if (auto name = rewrite::read_statement_name(rest.substr(8))) {
            std::lock_guard lock(session.prepared_names_mu);
            session.prepared_statement_names.insert(std::move(*name));
        }
    } else if (rest.starts_with("deallocate ")) {
        if (auto name = rewrite::read_statement_name(rest.substr(11))) {
            std::lock_guard lock(session.prepared_names_mu);
            session.prepared_statement_names.erase(*name);
        }
    }
}

}  // namespace rerazuder::query
