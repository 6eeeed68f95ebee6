#include "query/src/commands/name_folding.h"

namespace rerazuder::query::commands {

std::string fold_unless_present(std::string_view written, std::string_view lowered,
                                const std::function<bool(std::string_view)>& exists) {
    if (written != lowered && exists(written)) return std::string(written);
    return std::string(lowered);
}

}  // namespace rerazuder::query::commands
