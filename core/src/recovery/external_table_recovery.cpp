#include "core/src/recovery/external_table_recovery.h"

namespace rerazuder::core {

namespace {

Error not_available() { return Error::other("external table recovery is not available"); }

class UnavailableExternalTableRecovery final : public ExternalTableRecovery {
public:
    Result<void> check_recovered_name(std::string_view) const override { return fail(not_available()); }
    Result<std::optional<uint64_t>> created_epoch(const Catalog&, std::string_view) const override {
        return fail(not_available());
    }
};

}  // namespace

std::shared_ptr<const ExternalTableRecovery> unavailable_external_table_recovery() {
    static const auto recovery = std::make_shared<const UnavailableExternalTableRecovery>();
    return recovery;
}

}  // namespace rerazuder::core
