#pragma once

// Statements that look a name up without quoting rules of their own (DROP
// USER, DROP ROLE, DROP and DESCRIBE PROCEDURE, DESCRIBE) resolve it as the
// binder resolves an unquoted name: the name as written when such an object
// exists, else its lowercase fold. So an object created with capitals can
// still be reached, and a lowercase one is found whatever the case written.

#include <functional>
#include <string>
#include <string_view>

namespace rerazuder::query::commands {

// `lowered` is the ASCII-lowercased copy of `written`.
std::string fold_unless_present(std::string_view written, std::string_view lowered,
                                const std::function<bool(std::string_view)>& exists);

}  // namespace rerazuder::query::commands
