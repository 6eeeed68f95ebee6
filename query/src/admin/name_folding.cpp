#include "query/src/admin/name_folding.h"

namespace rerazuder::query::admin {

std::string fold_unless_present(std::string_view written, std::string_view lowered,
                                const std::function<bool(std::string_view)>& exists) {
    if (written != lowered && exists(written)) return std::string(written);
    return std::string(lowered);
}

}  // namespace rerazuder::query::admin
