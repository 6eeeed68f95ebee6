#pragma once

// The connection's authorizer: defence in depth behind the translator. It
// allows what translated text does (SELECT, reads of `rz$` relations, our
// internal functions and the SQLite aggregates and window functions the
// translator emits) and, while the connection runs its own vtab DDL under
// the internal flag, that DDL. Everything else is denied: SQLite was handed
// a text no translation prints: the denial is kept, SQLite fails the
// statement, and the connection then reports an internal invariant failure
// (never thrown through SQLite's own frames).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;

namespace rerazuder::query {

class SqlAuthorizer {
public:
    // Installs the authorizer on `db`; the object must outlive the connection.
    void install(sqlite3* db);

    // Lets the connection's own statements through while it lives.
    class Internal {
    public:
        explicit Internal(SqlAuthorizer& authorizer) : authorizer_(authorizer), saved_(authorizer.internal_) {
            authorizer_.internal_ = true;
        }
        ~Internal() { authorizer_.internal_ = saved_; }
        Internal(const Internal&) = delete;
        Internal& operator=(const Internal&) = delete;

    private:
        SqlAuthorizer& authorizer_;
        bool saved_;
    };

    // The first denial since the last call, if any.
    std::optional<std::string> take_denial() { return std::exchange(denial_, std::nullopt); }

    // Whether translated text may call `name` (ASCII case ignored).
    static bool function_allowed(std::string_view name);

private:
    static int callback(void* self, int action, const char* a, const char* b, const char* db, const char* trigger);

    bool internal_ = false;
    std::optional<std::string> denial_;
};

}  // namespace rerazuder::query
