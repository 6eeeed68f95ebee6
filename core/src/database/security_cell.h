#pragma once

// The security version every open of one root in this process shares: two
// databases of the same root alive at once see one cell, so a security
// change through one is seen by the other.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rerazuder::core {

class SecurityCell {
public:
    explicit SecurityCell(std::uint64_t version) : version_(version) {}
    SecurityCell(const SecurityCell&) = delete;
    SecurityCell& operator=(const SecurityCell&) = delete;

    std::uint64_t version() const {
        std::lock_guard lock(mu_);
        return version_;
    }
    void set_version(std::uint64_t version) {
        std::lock_guard lock(mu_);
        version_ = version;
    }

private:
    mutable std::mutex mu_;
    std::uint64_t version_;
};

// The live cell of `root_path` (canonicalized; as given when that fails),
// or a new one holding `version` when no holder of the root's cell is left.
// The given version is not used when a live cell is returned.
std::shared_ptr<SecurityCell> shared_security_cell(const std::string& root_path, std::uint64_t version);

}  // namespace rerazuder::core
