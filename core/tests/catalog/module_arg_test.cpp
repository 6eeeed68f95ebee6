#include "core/src/catalog/external_table_record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

// "kind:text" for an argument read, else the message.
std::string outcome(const std::string& text) {
    auto parsed = platform::json::parse_json(text);
    if (!parsed) return "unparsable: " + parsed.error().text();
    auto read = read_module_arg(std::move(*parsed));
    if (!read) return read.error().message;
    return std::string(kModuleArgKindNames[static_cast<std::size_t>(read->kind)]) + ":" + read->text;
}

TEST(ModuleArgTest, ReadsEachShapeOrRefusesItWithItsMessage) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    const Case cases[] = {
        {R"({"kind":"ident","value":"col_a"})", "ident:col_a"},
        {R"({"value":"col_a","kind":"ident"})", "ident:col_a"},
        {R"({"x":1,"value":"col_a","y":[2],"kind":"ident","z":null})", "ident:col_a"},
        {R"({"kind":{"number":null},"value":"42"})", "number:42"},
        {R"(["number","42"])", "number:42"},
        {R"(["string","it's"])", "string:it's"},
        {R"([{"number":null},"42"])", "invalid type: map, expected variant identifier"},
        {R"({"kind":"number","value":42})", "invalid type: integer `42`, expected a string"},
        {R"({"kind":"number"})", "missing field `value`"},
        {R"({"value":"42"})", "missing field `kind`"},
        {R"({})", "missing field `kind`"},
        // The document tree keeps a key once, the later value in its place.
        {R"({"kind":"ident","kind":"string","value":"a"})", "string:a"},
        {R"(["ident"])", "invalid length 1, expected adjacently tagged enum ModuleArg"},
        {R"([])", "invalid length 0, expected adjacently tagged enum ModuleArg"},
        {R"(["ident","a","b"])", "invalid length 3, expected fewer elements in array"},
        {R"({"kind":"Ident","value":"a"})", "unknown variant `Ident`, expected one of `ident`, `string`, `number`"},
        {R"("col_a")", R"(invalid type: string "col_a", expected adjacently tagged enum ModuleArg)"},
        {R"(null)", "invalid type: null, expected adjacently tagged enum ModuleArg"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

}  // namespace
}  // namespace rerazuder::core
