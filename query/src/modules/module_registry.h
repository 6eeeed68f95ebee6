#pragma once

// The session's virtual-table modules by normalised name (trimmed of
// Unicode white space, ASCII lower-cased, then only ASCII letters, digits
// and '_'). A reader-writer lock guards the map: lookups and listings share
// it, registration takes it alone, and no module is called under it. It
// starts empty; the built-in modules register themselves in
// `build_module_registry`.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "query/src/modules/module.h"
#include "query/src/records/query_error.h"
#include "query/src/session/session_seams.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::external {

// Schema "invalid external table module name {trimmed, lowered}".
QueryResult<std::string> normalize_module_name(std::string_view name);

class ExternalModuleRegistry final : public ModuleRegistry {
public:
    // Under the module's normalised name; one registered there before is
    // replaced.
    QueryResult<void> register_module(std::shared_ptr<const ExternalModule> module);
    // Schema "external table module {normalised} is not registered".
    QueryResult<std::shared_ptr<const ExternalModule>> resolve_module(std::string_view name) const;
    bool module_is_registered(std::string_view name) const;
    // Sorted by bytes.
    std::vector<std::string> module_names() const;

    QueryResult<std::shared_ptr<const ExternalModule>> find_module(std::string_view name) override {
        return resolve_module(name);
    }

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, std::shared_ptr<const ExternalModule>> modules_;
};

// A registry holding the built-in modules.
std::shared_ptr<ExternalModuleRegistry> build_module_registry();

// The session's registry; Core "virtual table modules are not available"
// when the session was built with another.
QueryResult<std::shared_ptr<ExternalModuleRegistry>> session_module_registry(const SqlSession& session);

}  // namespace rerazuder::query::external
