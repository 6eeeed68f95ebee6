#pragma once

// The session's plan cache: statement text (exact bytes) to a planned statement,
// the translation with one persistent SQLite statement. A hit skips parsing,
// binding, translating and preparing. At most `capacity` entries; a store
// into a full cache evicts the entry whose last store or hit lies furthest
// back (a scan over the entries, each stamped from one clock that ticks at
// every lookup and store). Dropping an entry finalises its statement once no
// running execution holds it; clear() drops them all and restarts the clock.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "query/src/arrow/schema.h"
#include "query/src/sqlite/direct_point.h"
#include "query/src/sqlite/execution.h"
#include "query/src/sqlite/sqlite_errors.h"
#include "query/src/translate/translation.h"

struct sqlite3_stmt;

namespace rerazuder::query {

// A translation prepared on the session's connection.
// Prepared statements by their translated text. Literals are parameters of
// that text, so statements that differ only in their literals share one
// text and skip SQLite's prepare: the plans of one text share the statement
// one of them holds (each execution binds all of it and resets it after;
// one that finds it stepping prepares its own), and a statement no plan
// holds waits idle for the next. A statement is reset and its bindings
// cleared when its last holder gives it back; beyond the capacity it is
// finalised.
class StatementPool {
public:
    explicit StatementPool(std::size_t capacity = 64) : capacity_(capacity) {}
    ~StatementPool() { clear(); }
    StatementPool(const StatementPool&) = delete;
    StatementPool& operator=(const StatementPool&) = delete;

    // A statement of exactly this text that plans hold, now held once more;
    // or null.
    sqlite3_stmt* share(std::string_view sql);
    // An idle statement of exactly this text, or null.
    sqlite3_stmt* take(std::string_view sql);
    // Counts `statement` as held by one plan and offers it to later plans
    // of its text.
    void hold(const std::string& sql, sqlite3_stmt* statement);
    // One holder lets go; the last one makes the statement idle.
    void give(const std::string& sql, sqlite3_stmt* statement);
    // Finalises every idle statement; statements still held are shared no
    // more.
    void clear();
    std::size_t size() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    mutable std::mutex mu_;
    std::size_t capacity_;
    std::unordered_multimap<std::string, sqlite3_stmt*, Hash, std::equal_to<>> idle_;
    std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> shared_;
    std::unordered_map<sqlite3_stmt*, std::size_t> holders_;
};

class PreparedPlan {
public:
    // `pool`, while it lives, takes the statement back when the plan goes.
    PreparedPlan(translate::Translation translation, arrow::SchemaRef output, std::vector<ExecutionScan> scans,
                 sqlite3_stmt* statement, std::weak_ptr<StatementPool> pool = {});
    ~PreparedPlan();
    PreparedPlan(const PreparedPlan&) = delete;
    PreparedPlan& operator=(const PreparedPlan&) = delete;

    const translate::Translation& translation() const { return translation_; }
    const arrow::SchemaRef& output() const { return output_; }
    const std::vector<ExecutionScan>& scans() const { return *scans_; }
    // The same, shared with each execution of the plan.
    const std::shared_ptr<const std::vector<ExecutionScan>>& shared_scans() const { return scans_; }
    // The cached statement; an execution that finds it busy prepares its own.
    sqlite3_stmt* statement() const { return statement_; }
    // SQLite's messages in the user's names.
    const Demangler& demangler() const { return demangler_; }
    // The point read that answers the plan without SQLite, or null.
    const DirectPoint* direct_point() const { return direct_point_ ? &*direct_point_ : nullptr; }

private:
    translate::Translation translation_;
    std::optional<DirectPoint> direct_point_;
    arrow::SchemaRef output_;
    std::shared_ptr<const std::vector<ExecutionScan>> scans_;
    sqlite3_stmt* statement_;
    std::weak_ptr<StatementPool> pool_;
    Demangler demangler_;
};

// The user's text for a mangled name in a sorted demangling list; looked up
// only when a message needs it, so planning builds no map.
std::optional<std::string> find_demangled(const std::vector<std::pair<std::string, std::string>>& names,
                                          std::string_view mangled);

// A statement planned by the executor: its prepared plan, run as a query or
// explained (EXPLAIN [VERBOSE] gives the plan's rows; ANALYZE runs it too);
// or, for PREPARE and DEALLOCATE, which did their work while planning, no
// plan and nothing to run.
class PlannedQuery {
public:
    enum class Mode : std::uint8_t { Query, Explain, ExplainAnalyze, Nothing };

    explicit PlannedQuery(std::shared_ptr<PreparedPlan> plan, Mode mode = Mode::Query)
        : plan_(std::move(plan)), mode_(mode) {}
    // A text that differs from the plan's direct point read only in its key
    // (PreparedPlan::direct_point), run as that read at `point_key`.
    PlannedQuery(std::shared_ptr<PreparedPlan> plan, std::int64_t point_key)
        : plan_(std::move(plan)), mode_(Mode::Query), point_key_(point_key) {}
    const std::shared_ptr<PreparedPlan>& plan() const { return plan_; }
    Mode mode() const { return mode_; }
    const std::optional<std::int64_t>& point_key() const { return point_key_; }

private:
    std::shared_ptr<PreparedPlan> plan_;
    Mode mode_;
    std::optional<std::int64_t> point_key_;
};

class PlanCache {
public:
    explicit PlanCache(std::uint64_t capacity = 1024) : capacity_(capacity) {}

    std::shared_ptr<PlannedQuery> lookup(std::string_view text);
    void insert(std::string text, std::shared_ptr<PlannedQuery> plan);
    void clear();

    std::uint64_t clock() const;
    std::size_t size() const;

private:
    // Keys from the least recently used to the most; each entry knows its
    // place, so a hit and an eviction cost the same at any size.
    using UseOrder = std::list<const std::string*>;
    struct Entry {
        std::shared_ptr<PlannedQuery> plan;
        UseOrder::iterator used;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    mutable std::mutex mu_;
    std::uint64_t capacity_;
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
    UseOrder order_;
    std::uint64_t clock_ = 0;
};

}  // namespace rerazuder::query
