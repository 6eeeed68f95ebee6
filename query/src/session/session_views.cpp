/*
 * Keeps a session's views behind a mutex and inlines them into statement text, while one
 * process-wide tally counts how many sessions hold each view name per database. A name enters the
 * tally when it is first stored and leaves on removal or destruction, and bind_database moves the
 * names to another database. Locks are taken in one order, the session's and then the tally's, and
 * the tally never calls back into a session.
 */
#include "query/src/session/session_views.h"

#include <utility>

#include "query/src/parser/printer.h"
#include "query/src/rewrite/view_inliner.h"

namespace rerazuder::query {

namespace {

// Per database, per view name, how many live sessions hold it.
class ViewNameTally {
public:
    void add(const void* database, const std::string& name) {
        // A session not bound to a database is not counted; bind_database adds its names later.
        if (database == nullptr) return;
        std::lock_guard lock(mu_);
        ++counts_[database][name];
    }
    void remove(const void* database, const std::string& name) {
        if (database == nullptr) return;
        std::lock_guard lock(mu_);
        auto found = counts_.find(database);
        if (found == counts_.end()) return;
        auto named = found->second.find(name);
        // With two holders the count goes 2, 1, 0, and at 0 the name is erased, then the
        // database's map once it is empty. Stored counts are therefore never 0, and the decrement
        // cannot wrap.
        if (named != found->second.end() && --named->second == 0) found->second.erase(named);
        if (found->second.empty()) counts_.erase(found);
    }
    std::size_t count(const void* database, const std::string& name) const {
        std::lock_guard lock(mu_);
        auto found = counts_.find(database);
        if (found == counts_.end()) return 0;
        auto named = found->second.find(name);
        return named == found->second.end() ? 0 : named->second;
    }

private:
    mutable std::mutex mu_;
    // The database pointer is only a key and is never dereferenced.
    std::map<const void*, std::map<std::string, std::size_t>> counts_;
};

ViewNameTally& tally() {
    static ViewNameTally instance;
    return instance;
}

std::string printed_column_list(const core::Schema& schema) {
    // No columns give an empty string, not an empty pair of parentheses.
    if (schema.columns.empty()) return {};
    std::string out = "(";
    for (std::size_t i = 0; i < schema.columns.size(); ++i) {
        if (i > 0) out += ", ";
        out += sql::to_sql(sql::Ident{schema.columns[i].name, '"'});
    }
    return out + ")";
}

}  // namespace

SessionViews::~SessionViews() {
    // Without this, other sessions would go on seeing these names as held.
    for (const auto& [name, view] : views_) tally().remove(database_, name);
}

void SessionViews::bind_database(const void* database) {
    std::lock_guard lock(mu_);
    for (const auto& [name, view] : views_) {
        tally().remove(database_, name);
        tally().add(database, name);
    }
    // Assigned last, because the loop still needs the old database to take the names out of its
    // counts.
    database_ = database;
}

void SessionViews::store_view(const std::string& name, SessionView view) {
    std::lock_guard lock(mu_);
    // True only for a new name. Counting a replaced view again would leave a surplus that the
    // single remove never clears.
    if (views_.insert_or_assign(name, std::move(view)).second) tally().add(database_, name);
    any_.store(true, std::memory_order_release);
}

std::optional<SessionView> SessionViews::lookup_view(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto found = views_.find(name);
    if (found == views_.end()) return std::nullopt;
    return found->second;
}

std::optional<core::Schema> SessionViews::view_schema(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto found = views_.find(name);
    if (found == views_.end()) return std::nullopt;
    return found->second.schema;
}

void SessionViews::remove_view(const std::string& name) {
    std::lock_guard lock(mu_);
    if (views_.erase(name) != 0) tally().remove(database_, name);
    any_.store(!views_.empty(), std::memory_order_release);
}

bool SessionViews::contains(const std::string& name) const {
    std::lock_guard lock(mu_);
    return views_.contains(name);
}

std::map<std::string, SessionView> SessionViews::all() const {
    std::lock_guard lock(mu_);
    return views_;
}

bool SessionViews::held_by_another_session(const std::string& name) const {
    std::lock_guard lock(mu_);
    // This session's own hold is set aside: a count of 2 with one of them ours means another
    // holder, a count of 1 does not.
    const std::size_t mine = views_.contains(name) ? 1 : 0;
    return database_ != nullptr && tally().count(database_, name) > mine;
}

QueryResult<std::string> SessionViews::inline_views(std::string_view text) const {
    // Spares sessions without views the lock. The acquire pairs with the release stores in
    // store_view and remove_view.
    if (!any_.load(std::memory_order_acquire)) return std::string(text);
    std::lock_guard lock(mu_);
    // Tested again under the lock, since the last view may have been removed after the flag was
    // read.
    if (views_.empty()) return std::string(text);
    std::map<std::string, rewrite::InlinedView> inlined;
    for (const auto& [name, view] : views_) {
        inlined.emplace(name, rewrite::InlinedView{view.query, printed_column_list(view.schema)});
    }
    return rewrite::inline_views(text, inlined);
}

}  // namespace rerazuder::query
