#include "query/src/modules/module_registry.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/include/values.h"
#include "query/src/modules/dbstat.h"
#include "query/src/modules/fts_docs.h"
#include "query/src/modules/json_modules.h"
#include "query/src/modules/kv_store.h"
#include "query/src/modules/rtree_rects.h"
#include "query/src/modules/schema_tables.h"
#include "query/src/modules/series.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::external {

QueryResult<std::string> normalize_module_name(std::string_view name) {
    std::string lowered(core::trim_unicode_whitespace(name));
    bool valid = !lowered.empty();
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!allowed) valid = false;
    }
    if (!valid) return fail(QueryError::schema("invalid external table module name " + lowered));
    return lowered;
}

QueryResult<void> ExternalModuleRegistry::register_module(std::shared_ptr<const ExternalModule> module) {
    auto name = normalize_module_name(module->name());
    if (!name) return fail(std::move(name.error()));
    std::shared_ptr<const ExternalModule> displaced;
    {
        std::unique_lock lock(mu_);
        auto& slot = modules_[*name];
        displaced = std::move(slot);
        slot = std::move(module);
    }
    return {};
}

QueryResult<std::shared_ptr<const ExternalModule>> ExternalModuleRegistry::resolve_module(std::string_view name) const {
    auto normalised = normalize_module_name(name);
    if (!normalised) return fail(std::move(normalised.error()));
    {
        std::shared_lock lock(mu_);
        if (auto found = modules_.find(*normalised); found != modules_.end()) return found->second;
    }
    return fail(QueryError::schema(fmt::format("external table module {} is not registered", *normalised)));
}

bool ExternalModuleRegistry::module_is_registered(std::string_view name) const {
    auto normalised = normalize_module_name(name);
    if (!normalised) return false;
    std::shared_lock lock(mu_);
    return modules_.contains(*normalised);
}

std::vector<std::string> ExternalModuleRegistry::module_names() const {
    std::vector<std::string> names;
    {
        std::shared_lock lock(mu_);
        names.reserve(modules_.size());
        for (const auto& [name, module] : modules_) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::shared_ptr<ExternalModuleRegistry> build_module_registry() {
    auto registry = std::make_shared<ExternalModuleRegistry>();
    // Built-in names are valid, so registration cannot fail.
    std::vector<std::shared_ptr<const ExternalModule>> modules = make_json_modules();
    for (auto module : {make_dbstat_module(), make_fts_docs_module(), make_kv_store_module(), make_rtree_rects_module(), make_schema_tables_module(),
                        make_series_module()}) {
        modules.push_back(std::move(module));
    }
    for (auto& module : modules) (void)registry->register_module(std::move(module));
    return registry;
}

QueryResult<std::shared_ptr<ExternalModuleRegistry>> session_module_registry(const SqlSession& session) {
    auto registry = std::dynamic_pointer_cast<ExternalModuleRegistry>(session.modules);
    if (!registry) return fail(QueryError::core(core::Error::other("virtual table modules are not available")));
    return registry;
}

}  // namespace rerazuder::query::external
