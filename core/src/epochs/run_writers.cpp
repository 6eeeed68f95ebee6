#include "core/src/epochs/run_writers.h"

#include <utility>

namespace rerazuder::core {

RunWriters::Registration& RunWriters::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        writers_ = std::move(other.writers_);
        txn_id_ = other.txn_id_;
    }
    return *this;
}

RunWriters::Registration::~Registration() { release(); }

void RunWriters::Registration::release() {
    if (writers_) writers_->unregister(txn_id_);
    writers_.reset();
}

RunWriters::Registration RunWriters::register_writer(std::uint64_t txn_id) {
    {
        std::lock_guard lock(mu_);
        txn_ids_.insert(txn_id);
    }
    return Registration(shared_from_this(), txn_id);
}

bool RunWriters::is_registered(std::uint64_t txn_id) const {
    std::lock_guard lock(mu_);
    return txn_ids_.contains(txn_id);
}

void RunWriters::unregister(std::uint64_t txn_id) {
    std::lock_guard lock(mu_);
    if (auto found = txn_ids_.find(txn_id); found != txn_ids_.end()) txn_ids_.erase(found);
}

}  // namespace rerazuder::core
