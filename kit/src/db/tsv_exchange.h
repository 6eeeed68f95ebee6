#pragma once

// A table's rows as a tab-separated document and back. The first line
// names the columns; every field, header names included, escapes a
// backslash, tab, line feed and carriage return as \\, \t, \n and \r.

#include <cstdint>
#include <string>
#include <string_view>

#include "kit-core/include/errors.h"

namespace rerazuder::kit {

class KitDatabase;

// Every visible row in row-id order, columns in declared order.
[[nodiscard]] KitResult<std::string> export_tsv(KitDatabase& db, std::string_view table);
// Inserts every row line in one transaction (retried once on a conflict);
// the number inserted. A failure stores nothing of the document.
[[nodiscard]] KitResult<uint64_t> import_tsv(KitDatabase& db, std::string_view table, std::string_view text);

std::string escape_tsv_field(std::string_view text);
std::string unescape_tsv_field(std::string_view text);

}  // namespace rerazuder::kit
