/*
 * Turns SQLite's result codes and messages into query errors, and keeps the one heap limit that
 * the out-of-memory error reports. sqlite_failure tries the sources of an error in a fixed order,
 * and only its last resort passes text through demangle_message.
 */
#include "query/src/sqlite/sqlite_errors.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace rerazuder::query {

namespace {

// The dot is left out, so a run of name characters never begins with one; demangle_message lets
// dots in once a run has begun.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::atomic<std::uint64_t> memory_limit{0};
std::once_flag memory_limit_once;

}  // namespace

namespace {

void append_word(std::string& out, std::string_view word, const Demangler& demangle) {
    std::optional<std::string> user = demangle ? demangle(word) : std::nullopt;
    if (user) {
        // The demangler is asked first, so a known name that contains "rz$" still shows as the
        // user's.
        out += *user;
    } else if (word.find("rz$") != std::string_view::npos) {
        out += "<internal>";
    } else {
        out += word;
    }
}

}  // namespace

std::string demangle_message(std::string_view message, const Demangler& demangle) {
    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    while (i < message.size()) {
        if (!is_name_char(message[i])) {
            out.push_back(message[i++]);
            continue;
        }
        // A qualified run ("r0.c2") is looked up whole, else part by part.
        std::size_t end = i;
        while (end < message.size() && (is_name_char(message[end]) || message[end] == '.')) ++end;
        while (end > i && message[end - 1] == '.') --end;
        // Trailing dots are cut off, so a full stop after a name is copied as plain text: "r0.c2."
        // is looked up as "r0.c2".
        const std::string_view run = message.substr(i, end - i);
        std::optional<std::string> whole = demangle && run.find('.') != std::string_view::npos
                                               ? demangle(run)
                                               : std::nullopt;
        if (whole) {
            out += *whole;
        } else {
            std::size_t start = 0;
            while (true) {
                const std::size_t dot = run.find('.', start);
                append_word(out, run.substr(start, dot == std::string_view::npos ? run.size() - start : dot - start),
                            demangle);
                if (dot == std::string_view::npos) break;
                out.push_back('.');
                start = dot + 1;
            }
        }
        i = end;
    }
    return out;
}

QueryError sqlite_failure(sqlite3* db, int rc, PendingError& pending, const Demangler& demangle) {
    if (std::optional<QueryError> raised = pending.take()) return std::move(*raised);
    // The low byte is the primary code, so extended forms of SQLITE_NOMEM match as well.
    if ((rc & 0xff) == SQLITE_NOMEM) {
        return QueryError::core(core::Error::resource_limit_exceeded("SQL executor memory", 0, sqlite_memory_limit()));
    }
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return QueryError::query_engine(demangle_message(text != nullptr ? text : sqlite3_errstr(rc), demangle));
}

std::uint64_t sqlite_memory_limit() { return memory_limit.load(std::memory_order_relaxed); }

void limit_sqlite_memory(std::uint64_t bytes) {
    // The reported limit is stored in the same single call that sets it, so a later call with
    // another number changes neither.
    std::call_once(memory_limit_once, [bytes] {
        sqlite3_hard_heap_limit64(static_cast<sqlite3_int64>(bytes));
        memory_limit.store(bytes, std::memory_order_relaxed);
    });
}

}  // namespace rerazuder::query
