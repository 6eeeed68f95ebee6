#pragma once

// A table read hook that raises the security version on each of the first
// `bumps` reads of its table, as a security DDL landing while the read runs
// leaves it (installed and published). Counts the reads it saw.

#include <atomic>
#include <cstdint>
#include <utility>

#include "core/src/catalog/database_catalog.h"
#include "core/src/database/database_core.h"
#include "core/src/table/table_read_hook.h"

namespace rerazuder::core::testing {

class SecurityChangeHook final : public TableReadHook {
public:
    SecurityChangeHook(DatabaseCore& core, int bumps) : core_(core), bumps_(bumps) {}
    Result<void> check(std::uint64_t, std::uint64_t, bool) const override {
        if (++calls <= bumps_) {
            Catalog next = core_.catalog().snapshot();
            ++next.security_version;
            const std::uint64_t version = next.security_version;
            core_.catalog().install(std::move(next));
            core_.catalog().set_published_security_version(version);
        }
        return {};
    }
    mutable std::atomic<int> calls{0};

private:
    DatabaseCore& core_;
    int bumps_;
};

}  // namespace rerazuder::core::testing
