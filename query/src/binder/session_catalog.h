#pragma once

// The session's catalog of relations as the binder sees them: byte-exact
// names mapped to relations, each with the serial its vtab is named by
// (`temp."rz$t<serial>"`). Serials are never reused, so a statement prepared
// against a replaced relation can never reach its successor.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "query/src/binder/relation.h"

namespace rerazuder::query::scored {
struct ScoredSqlLimits;
}

namespace rerazuder::query::binder {

struct CatalogEntry {
    std::shared_ptr<const Relation> relation;
    std::uint64_t serial = 0;
};

class SessionCatalog {
public:
    // Reads the scored-search limits from the environment: once per session.
    SessionCatalog();

    // Registers `relation` under relation->name() with a fresh serial and
    // returns the relation it displaced (null when the name was free).
    std::shared_ptr<const Relation> register_relation(std::shared_ptr<const Relation> relation);
    // Removes the relation registered under exactly `name`; returns it.
    std::shared_ptr<const Relation> deregister(std::string_view name);

    // The entry of exactly `name`, or null.
    const CatalogEntry* find_exact(std::string_view name) const;
    // Name resolution: a quoted name resolves exactly; an unquoted one to the
    // relation of exactly that name, else to the one named by its ASCII
    // lower-case fold.
    const CatalogEntry* resolve(std::string_view name, bool quoted) const;

    std::size_t size() const { return entries_.size(); }

    // What every scored read planned against this catalog runs under.
    const std::shared_ptr<const scored::ScoredSqlLimits>& scored_limits() const { return scored_limits_; }

private:
    std::map<std::string, CatalogEntry, std::less<>> entries_;
    std::uint64_t next_serial_ = 1;
    std::shared_ptr<const scored::ScoredSqlLimits> scored_limits_;
};

// ASCII lower-case fold; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace rerazuder::query::binder
