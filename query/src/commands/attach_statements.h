#pragma once

// ATTACH 'path' AS alias and DETACH [DATABASE] alias: another database
// root's tables made readable in the session as alias_table (and under
// their own names where those are free), and taken away again. ATTACH
// records every name it registered; DETACH removes exactly those and
// releases the root, so it can be opened again in the process. A root whose
// rows are guarded (it requires authentication, holds row security rules
// or masks, or is encrypted) is refused: its tables would be read here
// without any of that.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {
struct SqlSession;

// A database that ATTACH added and the names it registered, in order.
class AttachedDatabase {
public:
    AttachedDatabase(std::shared_ptr<core::Database> database, std::vector<std::string> names)
        : database_(std::move(database)), names_(std::move(names)) {}

    const std::vector<std::string>& names() const { return names_; }

private:
    std::shared_ptr<core::Database> database_;
    std::vector<std::string> names_;
};

}  // namespace rerazuder::query

namespace rerazuder::query::commands {

// The path between the first two single quotes of `text`, as written, and
// the alias after " as " (or after the closing quote), lower case.
struct AttachTarget {
    std::string path;
    std::string alias;
};
QueryResult<AttachTarget> parse_attach(std::string_view text, std::string_view lowered);

// The alias of a lowered "detach [database] alias".
QueryResult<std::string> parse_detach(std::string_view lowered);

QueryResult<void> execute_attach(SqlSession& session, const core::Database* database, const AttachTarget& target);
QueryResult<void> execute_detach(SqlSession& session, const std::string& alias);

}  // namespace rerazuder::query::commands
