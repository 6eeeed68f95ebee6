#pragma once

// The plain views of one SQL session: made by CREATE VIEW, seen by no other
// session, never written to the database, gone with the session. Every
// operation takes the views lock for its whole run and hands out copies.
//
// The views' INSTEAD OF triggers live in the database catalog and are
// shared by every session: each session's view names are counted per
// database in a process-wide tally, so DROP VIEW can tell whether another
// live session still holds a view of that name.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/schema.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query {

struct SessionView {
    // The view's query as the parser prints it back.
    std::string query;
    // The CREATE VIEW column list as columns (ids from 1); empty without one.
    core::Schema schema;
    // Per column id, the type the column list declared, if any.
    std::map<std::uint16_t, std::optional<core::TypeId>> column_types;
};

class SessionViews {
public:
    SessionViews() = default;
    SessionViews(const SessionViews&) = delete;
    SessionViews& operator=(const SessionViews&) = delete;
    ~SessionViews();

    // The database whose tally this session's names count in (once, before
    // the first view is stored).
    void bind_database(const void* database);

    // Replaces an entry of the same name; never fails.
    void store_view(const std::string& name, SessionView view);
    std::optional<SessionView> lookup_view(const std::string& name) const;
    std::optional<core::Schema> view_schema(const std::string& name) const;
    void remove_view(const std::string& name);
    bool contains(const std::string& name) const;
    std::map<std::string, SessionView> all() const;

    // Whether a live session other than this one holds a view `name` of the
    // same database.
    bool held_by_another_session(const std::string& name) const;

    // The text with every reference to a view inlined (view_inliner.h).
    QueryResult<std::string> inline_views(std::string_view text) const;

private:
    mutable std::mutex mu_;
    const void* database_ = nullptr;
    std::map<std::string, SessionView> views_;
    // Whether views_ holds any, written under mu_: a text of a session
    // without views is inlined without taking the lock.
    std::atomic<bool> any_{false};
};

}  // namespace rerazuder::query
