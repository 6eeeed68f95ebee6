#include "core/src/database/security_cell.h"

#include <filesystem>
#include <map>
#include <system_error>

namespace rerazuder::core {
namespace {

// Held only while a cell is looked up or inserted.
std::mutex& cells_mutex() {
    static std::mutex mu;
    return mu;
}

// Paths compare component by component; dead cells are replaced on reuse.
std::map<std::filesystem::path, std::weak_ptr<SecurityCell>>& cells() {
    static auto* table = new std::map<std::filesystem::path, std::weak_ptr<SecurityCell>>();
    return *table;
}

}  // namespace

std::shared_ptr<SecurityCell> shared_security_cell(const std::string& root_path, std::uint64_t version) {
    std::error_code ec;
    std::filesystem::path key = std::filesystem::canonical(root_path, ec);
    if (ec) key = std::filesystem::path(root_path);
    std::lock_guard lock(cells_mutex());
    std::weak_ptr<SecurityCell>& slot = cells()[key];
    if (std::shared_ptr<SecurityCell> live = slot.lock()) return live;
    auto cell = std::make_shared<SecurityCell>(version);
    slot = cell;
    return cell;
}

}  // namespace rerazuder::core
