/*
 * Replaces references to session views in statement text by the views' queries, working on bytes
 * with no parser. inline_views first runs CycleCheck over the views the text references, then
 * substitutes until a whole pass finds nothing. Both stages rest on find_view_reference, which
 * steps over quotes and comments through skip_quoted, so the check follows the same references the
 * substitution would replace. The check has to come first: with a cyclic view the substitution
 * loop would never end.
 */
#include "query/src/rewrite/view_inliner.h"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::rewrite {

namespace {

bool name_byte(char c) { return is_ascii_alnum(c) || c == '_'; }

// The end of the quoted run or comment starting at `at`, or `at` itself
// when none starts there. An unclosed run reaches the end of the text.
std::size_t skip_quoted(std::string_view text, std::size_t at) {
    // Needs `at` below text.size(). From the first quote of 'it''s' the doubled pair at offsets 3
    // and 4 is stepped over, the quote at 6 closes the run, and the result is 7.
    const char c = text[at];
    const auto closing = [&](char close) {
        std::size_t i = at + 1;
        while (i < text.size()) {
            if (text[i] == close) {
                // A doubled quote stays inside the run.
                if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            ++i;
        }
        return text.size();
    };
    if (c == '\'' || c == '"' || c == '`') return closing(c);
    if (c == '[') return closing(']');
    if (c == '-' && at + 1 < text.size() && text[at + 1] == '-') {
        const std::size_t end = text.find('\n', at + 2);
        return end == std::string_view::npos ? text.size() : end + 1;
    }
    if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
        const std::size_t end = text.find("*/", at + 2);
        return end == std::string_view::npos ? text.size() : end + 2;
    }
    return at;
}

// The name as stored, or its lower-case form written in any letter case.
bool names_view(std::string_view written, std::string_view name) {
    // Stored `v1` is met by `V1`, but stored `V1` only by `V1` itself, since lowered text can't
    // equal a name with capitals.
    return written == name || ascii_lowercase(written) == name;
}

bool from_at(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return false;
    for (std::size_t k = 0; k < 4; ++k) {
        if (ascii_lower(text[at + k]) != "from"[k]) return false;
    }
    return true;
}

// The views `text` references, in name order.
std::vector<std::string> referenced_views(std::string_view text, const std::map<std::string, InlinedView>& views) {
    std::vector<std::string> out;
    for (const auto& [name, view] : views) {
        if (find_view_reference(text, name)) out.push_back(name);
    }
    return out;
}

// Depth-first walk over view references. `open_` holds the views on the current path and `done_`
// those fully walked, so two views may share a third, while meeting an open one is a cycle. A
// failure leaves the path in `open_`, so the object is not for further visits.
class CycleCheck {
public:
    explicit CycleCheck(const std::map<std::string, InlinedView>& views) : views_(views) {}

    QueryResult<void> visit(const std::string& name) {
        if (done_.contains(name)) return {};
        if (!open_.insert(name).second) {
            return fail(QueryError::schema(fmt::format("view {} is defined in terms of itself", name)));
        }
        for (const std::string& next : referenced_views(views_.at(name).query, views_)) {
            if (auto checked = visit(next); !checked) return checked;
        }
        open_.erase(name);
        done_.insert(name);
        return {};
    }

private:
    const std::map<std::string, InlinedView>& views_;
    std::set<std::string> open_;
    std::set<std::string> done_;
};

}  // namespace

std::optional<std::size_t> find_view_reference(std::string_view text, std::string_view name) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (const std::size_t skipped = skip_quoted(text, at); skipped != at) {
            at = skipped;
            continue;
        }
        // The byte before is tested here and the blank after it below, so neither `xfrom v` nor
        // `fromage` counts.
        if (!from_at(text, at) || (at > 0 && name_byte(text[at - 1]))) {
            ++at;
            continue;
        }
        std::size_t i = at + 4;
        while (i < text.size() && is_ascii_separator(text[i])) ++i;
        const bool spaced = i > at + 4;
        const std::size_t end = i + name.size();
        // For `select * from V1` and name `v1`, `at` is 9, `i` is 14 and `end` is 16, the text's
        // size, so 14 is returned.
        if (spaced && end <= text.size() && names_view(text.substr(i, name.size()), name) &&
            (end == text.size() || !name_byte(text[end]))) {
            return i;
        }
        at += 4;
    }
    return std::nullopt;
}

QueryResult<std::string> inline_views(std::string_view text, const std::map<std::string, InlinedView>& views) {
    std::string current(text);
    if (views.empty()) return current;
    CycleCheck cycles(views);
    for (const std::string& name : referenced_views(current, views)) {
        if (auto checked = cycles.visit(name); !checked) return fail(std::move(checked.error()));
    }
    bool changed = true;
    while (changed) {
        changed = false;
        for (const auto& [name, view] : views) {
            // Each view has one reference replaced per pass; the rest wait for the next. With
            // query `select k from t` and columns `(k)`, `from v` becomes `from (select k from t)
            // AS v (k)`.
            const auto start = find_view_reference(current, name);
            if (!start) continue;
            std::string replaced = current.substr(0, *start);
            replaced += "(";
            replaced += view.query;
            replaced += ") AS ";
            replaced += name;
            if (!view.columns.empty()) replaced += " " + view.columns;
            // Skipping name.size() bytes holds for any letter case, because the match spans
            // exactly that many.
            replaced += current.substr(*start + name.size());
            current = std::move(replaced);
            changed = true;
        }
    }
    return current;
}

}  // namespace rerazuder::query::rewrite
