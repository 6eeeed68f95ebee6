#pragma once

// The transactions writing staged run files right now, one registry per
// database core. A commit that writes a large insert as a run file in the
// table's `_txn/<transaction id>` directory registers before it creates that
// directory and stays registered until it ends; storage reclamation leaves
// the staging directory of a registered transaction alone. Its mutex is a
// leaf: nothing else is taken while it is held.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace rerazuder::core {

class RunWriters : public std::enable_shared_from_this<RunWriters> {
public:
    // Keeps its transaction registered until it is destroyed.
    class Registration {
    public:
        Registration(std::shared_ptr<RunWriters> writers, std::uint64_t txn_id)
            : writers_(std::move(writers)), txn_id_(txn_id) {}
        Registration(Registration&& other) noexcept = default;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        void release();

        std::shared_ptr<RunWriters> writers_;
        std::uint64_t txn_id_;
    };

    // Must be owned by a shared pointer.
    Registration register_writer(std::uint64_t txn_id);
    bool is_registered(std::uint64_t txn_id) const;

private:
    void unregister(std::uint64_t txn_id);

    mutable std::mutex mu_;
    std::multiset<std::uint64_t> txn_ids_;
};

}  // namespace rerazuder::core
