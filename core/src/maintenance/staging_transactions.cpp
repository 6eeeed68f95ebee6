#include "core/src/maintenance/staging_transactions.h"

namespace rerazuder::core {

namespace {

class UnavailableStagingTransactions final : public StagingTransactions {
public:
    Result<bool> is_staging(std::uint64_t) const override {
        return fail(Error::other("transaction staging registry is not available"));
    }
};

}  // namespace

const StagingTransactions& unavailable_staging_transactions() {
    static const UnavailableStagingTransactions unavailable;
    return unavailable;
}

}  // namespace rerazuder::core
