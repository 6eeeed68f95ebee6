#pragma once

// Session views inlined into statement text before it is parsed: a
// reference "FROM <name>" becomes "FROM (<query>) AS <name>", with the
// view's column list after the alias when it has one, so to the binder the
// view is an ordinary derived table. Views are visited in name order and
// the passes repeat until nothing changes, so a view over a view inlines
// whatever the names; a view that reaches itself through its references is
// refused. Quoted runs ('...', "...", `...`, [...]) and comments are never
// read for references nor rewritten.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "query/src/records/query_error.h"

namespace rerazuder::query::rewrite {

struct InlinedView {
    std::string query;
    // "" or the printed column list with its parentheses, e.g. "(k, x)".
    std::string columns;
};

// The first reference to `name` outside quotes and comments: "from" in any
// letter case, not preceded by an ASCII letter, digit or "_" (a byte of 0x80
// or above is a boundary), then at least one of space, tab, line feed, form
// feed or carriage return, then the name byte for byte (or a lower-case name in any letter
// case), not followed by an
// ASCII letter, digit or "_". Returns where the name starts.
std::optional<std::size_t> find_view_reference(std::string_view text, std::string_view name);

// Schema "view {} is defined in terms of itself" when a view the text
// references reaches itself.
QueryResult<std::string> inline_views(std::string_view text, const std::map<std::string, InlinedView>& views);

}  // namespace rerazuder::query::rewrite
