/*
 * Keeps planned queries by their text and SQLite statements by their SQL, each store under its own
 * mutex. A statement enters the pool's count through hold() or share(), and a PreparedPlan's
 * destructor hands it back through give(), where the last holder makes it idle or finalises it.
 * Evicting a plan can therefore end in the pool, so the cache lets go of plans only after
 * unlocking.
 */
#include "query/src/sqlite/plan_cache.h"

#include <algorithm>

#include <sqlite3.h>

namespace rerazuder::query {

sqlite3_stmt* StatementPool::take(std::string_view sql) {
    std::lock_guard lock(mu_);
    const auto found = idle_.find(sql);
    if (found == idle_.end()) return nullptr;
    sqlite3_stmt* statement = found->second;
    // The statement is now in neither map; it has no holder count until hold() is called. Other
    // idle statements of the same text remain.
    idle_.erase(found);
    return statement;
}

sqlite3_stmt* StatementPool::share(std::string_view sql) {
    std::lock_guard lock(mu_);
    const auto found = shared_.find(sql);
    if (found == shared_.end()) return nullptr;
    // Counting under the lock that found it keeps a concurrent give() from retiring the statement
    // in between.
    ++holders_[found->second];
    return found->second;
}

void StatementPool::hold(const std::string& sql, sqlite3_stmt* statement) {
    if (statement == nullptr) return;
    std::lock_guard lock(mu_);
    ++holders_[statement];
    // The first statement offered for a text stays the shared one; a second is counted but not
    // offered.
    shared_.try_emplace(sql, statement);
}

void StatementPool::give(const std::string& sql, sqlite3_stmt* statement) {
    if (statement == nullptr) return;
    {
        std::lock_guard lock(mu_);
        if (auto held = holders_.find(statement); held != holders_.end()) {
            if (--held->second > 0) return;
            holders_.erase(held);
            // The text may be offered by another statement, which must stay shared.
            if (auto offered = shared_.find(sql); offered != shared_.end() && offered->second == statement) {
                shared_.erase(offered);
            }
        }
    }
    // No map lists the statement here, so no other caller can obtain it while it is unlocked.
    // Resetting does not clear bindings, so both calls are needed.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    {
        std::lock_guard lock(mu_);
        if (idle_.size() < capacity_) {
            idle_.emplace(sql, statement);
            return;
        }
    }
    sqlite3_finalize(statement);
}

void StatementPool::clear() {
    // Holder counts are kept: plans still out give their statements back later, and those may
    // become idle again.
    std::unordered_multimap<std::string, sqlite3_stmt*, Hash, std::equal_to<>> dropped;
    {
        std::lock_guard lock(mu_);
        dropped.swap(idle_);
        shared_.clear();
    }
    for (const auto& [sql, statement] : dropped) sqlite3_finalize(statement);
}

std::size_t StatementPool::size() const {
    std::lock_guard lock(mu_);
    return idle_.size();
}

PreparedPlan::PreparedPlan(translate::Translation translation, arrow::SchemaRef output,
                           std::vector<ExecutionScan> scans, sqlite3_stmt* statement,
                           std::weak_ptr<StatementPool> pool)
    : translation_(std::move(translation)), direct_point_(query::direct_point(translation_)), output_(std::move(output)),
      scans_(std::make_shared<const std::vector<ExecutionScan>>(std::move(scans))), statement_(statement), pool_(std::move(pool)) {
    // find_demangled searches by bisection and needs the names sorted.
    if (!std::is_sorted(translation_.demangling.begin(), translation_.demangling.end())) {
        std::sort(translation_.demangling.begin(), translation_.demangling.end());
    }
    // Captures `this`, which stays valid because plans cannot be copied or moved.
    demangler_ = [this](std::string_view mangled) { return find_demangled(translation_.demangling, mangled); };
}

std::optional<std::string> find_demangled(const std::vector<std::pair<std::string, std::string>>& names,
                                          std::string_view mangled) {
    const auto found = std::lower_bound(names.begin(), names.end(), mangled,
                                        [](const auto& entry, std::string_view key) { return entry.first < key; });
    // lower_bound may stop at a greater name, so equality is checked.
    if (found == names.end() || found->first != mangled) return std::nullopt;
    return found->second;
}

PreparedPlan::~PreparedPlan() {
    // The locked pointer keeps the pool alive throughout give().
    if (std::shared_ptr<StatementPool> pool = pool_.lock()) {
        pool->give(translation_.sql, statement_);
        return;
    }
    sqlite3_finalize(statement_);
}

std::shared_ptr<PlannedQuery> PlanCache::lookup(std::string_view text) {
    std::lock_guard lock(mu_);
    ++clock_;
    const auto found = entries_.find(text);
    if (found == entries_.end()) return nullptr;
    // Splicing moves the node without invalidating `used`.
    order_.splice(order_.end(), order_, found->second.used);
    return found->second.plan;
}

void PlanCache::insert(std::string text, std::shared_ptr<PlannedQuery> plan) {
    // Declared before the lock, so it is destroyed after the mutex is released.
    std::shared_ptr<PlannedQuery> evicted;  // finalised outside the lock
    std::lock_guard lock(mu_);
    ++clock_;
    if (const auto found = entries_.find(text); found != entries_.end()) {
        evicted = std::exchange(found->second.plan, std::move(plan));
        order_.splice(order_.end(), order_, found->second.used);
        return;
    }
    // Capacity 0 means no limit. With capacity 2, storing A and B, looking up A, then storing C
    // evicts B.
    if (capacity_ != 0 && entries_.size() >= capacity_ && !order_.empty()) {
        const auto oldest = entries_.find(*order_.front());
        evicted = std::move(oldest->second.plan);
        // The list node points at the key inside the map entry, so it goes before that entry does.
        order_.pop_front();
        entries_.erase(oldest);
    }
    // The map entry comes first because the list stores its key's address, which rehashing does
    // not change.
    const auto placed = entries_.emplace(std::move(text), Entry{std::move(plan), {}}).first;
    placed->second.used = order_.insert(order_.end(), &placed->first);
}

void PlanCache::clear() {
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> dropped;
    {
        std::lock_guard lock(mu_);
        dropped.swap(entries_);
        // These pointers refer to keys now in `dropped`, so they are cleared under the same lock.
        order_.clear();
        clock_ = 0;
    }
}

std::uint64_t PlanCache::clock() const {
    std::lock_guard lock(mu_);
    return clock_;
}

std::size_t PlanCache::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace rerazuder::query
