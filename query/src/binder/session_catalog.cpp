#include "query/src/binder/session_catalog.h"

#include "query/src/scored/scored_limits.h"

namespace rerazuder::query::binder {

SessionCatalog::SessionCatalog() : scored_limits_(scored::scored_sql_limits_from_env()) {}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::shared_ptr<const Relation> SessionCatalog::register_relation(std::shared_ptr<const Relation> relation) {
    std::string name = relation->name();
    CatalogEntry entry{std::move(relation), next_serial_++};
    auto it = entries_.find(name);
    if (it == entries_.end()) {
        entries_.emplace(std::move(name), std::move(entry));
        return nullptr;
    }
    auto displaced = std::move(it->second.relation);
    it->second = std::move(entry);
    return displaced;
}

std::shared_ptr<const Relation> SessionCatalog::deregister(std::string_view name) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return nullptr;
    auto removed = std::move(it->second.relation);
    entries_.erase(it);
    return removed;
}

const CatalogEntry* SessionCatalog::find_exact(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

const CatalogEntry* SessionCatalog::resolve(std::string_view name, bool quoted) const {
    if (const auto* exact = find_exact(name)) return exact;
    if (quoted) return nullptr;
    return find_exact(ascii_lower(name));
}

}  // namespace rerazuder::query::binder
