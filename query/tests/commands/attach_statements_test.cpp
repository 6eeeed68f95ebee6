// The texts of ATTACH and DETACH as the command front reads them.

#include "query/src/commands/attach_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace rerazuder::query::commands {
namespace {

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

TEST(AttachText, PathAsWrittenAliasInSmallLetters) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"ATTACH 'C:/Data/Other' AS Other", "C:/Data/Other|other"},
        {"ATTACH DATABASE 'x' AS o;", "x|o"},
        {"ATTACH 'x' o", "x|o"},
        {"ATTACH 'x' AS", "x|as"},
        {"ATTACH ' spaced ' AS a", " spaced |a"},
        {"ATTACH x AS o", "error: schema error: ATTACH requires a quoted path: ATTACH 'path' AS alias"},
        {"ATTACH 'x AS o", "error: schema error: ATTACH path missing closing quote"},
        {"ATTACH 'x' ;", "error: schema error: ATTACH requires AS alias: ATTACH 'path' AS alias"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_attach(c.text, lowered(c.text));
        const std::string shown =
            parsed ? parsed->path + "|" + parsed->alias : "error: " + to_string(parsed.error());
        EXPECT_EQ(shown, c.shown) << c.text;
    }
}

TEST(DetachText, TheAliasAfterAnOptionalDatabase) {
    EXPECT_EQ(parse_detach("detach o").value(), "o");
    EXPECT_EQ(parse_detach("detach database o;;").value(), "o");
    EXPECT_EQ(to_string(parse_detach("detach ;").error()), "schema error: DETACH requires an alias");
    EXPECT_EQ(to_string(parse_detach("detach database ").error()), "schema error: DETACH requires an alias");
}

}  // namespace
}  // namespace rerazuder::query::commands
