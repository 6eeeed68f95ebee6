/*
 * Checks how a catalog is read from JSON and written back as text or as a JSON tree. Most cases go
 * through catalog_outcome, which yields "=" plus the rewritten text when reading succeeds and the
 * bare error message when it fails, so one string comparison covers both. Inputs come as objects
 * keyed by field name or as arrays in field order. Expected texts are mostly built from
 * kEmptyBody, so a change to the default output reaches nearly all the tests here.
 */
#include <gtest/gtest.h>

#include "core/tests/catalog/catalog_test_support.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;

// Reads and writes back in one step. A default that was filled in or a value that was dropped on
// reading therefore shows up in the returned text.
std::string read_catalog(std::string_view text) {
    return catalog_outcome(&read_catalog_wire, &catalog_text, text);
}

// Later tests cut this string by length, dropping the closing brace or a known prefix, so the key
// order and the leading zeros matter as much as the content.
constexpr std::string_view kEmptyBody =
    R"({"db_epoch":0,"next_table_id":0,"next_segment_no":0,"tables":[],"procedures":[],"triggers":[],)"
    R"("external_tables":[],"materialized_views":[],"security":{"rls_tables":[],"policies":[],"masks":[]},)"
    R"("security_version":0,"users":[],"roles":[],"next_user_id":0,"require_auth":false})";

TEST(CatalogJson, NewDatabaseCatalogIsTheFourteenAlwaysWrittenKeys) {
    EXPECT_EQ(catalog_text(Catalog{}), kEmptyBody);
    // Four keys are enough for an object. The other ten are filled with defaults and appear when
    // the catalog is written again.
    EXPECT_EQ(read_catalog(R"({"db_epoch":0,"next_table_id":0,"next_segment_no":0,"tables":[]})"),
              "=" + std::string(kEmptyBody));
}

TEST(CatalogJson, EveryFieldRoundTripsInObjectAndPositionalForm) {
    const Catalog catalog = every_field_catalog();
    const std::string text = catalog_text(catalog);
    auto document = json::parse_json(text);
    ASSERT_TRUE(document);
    auto object_read = read_catalog_wire(json::Node(*document));
    ASSERT_TRUE(object_read) << object_read.error().message;
    EXPECT_EQ(*object_read, catalog);

    // The positional form: element i is field i, open_generation last.
    constexpr std::string_view kFields[] = {
        "db_epoch",       "next_table_id", "next_segment_no", "tables",          "procedures",
        "triggers",       "external_tables", "materialized_views", "security",   "security_version",
        "users",          "roles",         "next_user_id",    "require_auth",    "user_version",
        "application_id", "catalog_version", "command_log",   "resource_groups", "job_definitions"};
    // Looking fields up by name requires them to be present in the text. The sample catalog must
    // therefore give non-default values to fields such as user_version and command_log, which are
    // left out when default.
    json::JsonArray positional;
    for (std::string_view field : kFields) {
        const json::JsonValue* value = document->as_object()->find(field);
        ASSERT_NE(value, nullptr) << field;
        positional.push_back(*value);
    }
    // This is element 21, open_generation. The reader accepts it, yet the result still equals the
    // catalog that was written without it.
    positional.push_back(json::JsonValue(uint64_t{5}));
    const json::JsonValue array(std::move(positional));
    auto array_read = read_catalog_wire(json::Node(array));
    ASSERT_TRUE(array_read) << array_read.error().message;
    EXPECT_EQ(*array_read, catalog);

    // The tree writer has to agree with the text writer, so its value is compared with the parsed
    // text.
    auto value = catalog_to_json_value(catalog);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, *document);
}

TEST(CatalogJson, ReadingRulesAndMessages) {
    // Both fragments stay open. Cases add the closing brace themselves, and base omits db_epoch so
    // that one case can give that key twice.
    const std::string base = R"("next_table_id":0,"next_segment_no":0,"tables":[])";
    const std::string minimal = R"({"db_epoch":0,)" + base;
    // Null is accepted for user_version but refused for procedures, while a missing procedures key
    // is fine. For a repeated key the last value wins: kEmptyBody.substr(13) skips {"db_epoch":0,
    // which is 13 characters, and the expected text puts 3 there. Numbers are not coerced, so 1.0
    // and "1" both fail as u64. An array may stop after its fourth element but not hold more than
    // 21.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"db_epoch":0,"next_table_id":0,"next_segment_no":0})", "missing field `tables`"},
        {"{}", "missing field `db_epoch`"},
        {minimal + R"(,"comment":1})",
         "unknown field `comment`, expected one of `db_epoch`, `next_table_id`, `next_segment_no`, `tables`, "
         "`procedures`, `triggers`, `external_tables`, `materialized_views`, `security`, `security_version`, "
         "`users`, `roles`, `next_user_id`, `require_auth`, `user_version`, `application_id`, `catalog_version`, "
         "`command_log`, `resource_groups`, `job_definitions`, `open_generation`"},
        {minimal + R"(,"open_generation":5})", "=" + std::string(kEmptyBody)},
        {minimal + R"(,"open_generation":null})", "=" + std::string(kEmptyBody)},
        {minimal + R"(,"user_version":null})", "=" + std::string(kEmptyBody)},
        {minimal + R"(,"user_version":-5})", "=" + std::string(kEmptyBody).substr(0, kEmptyBody.size() - 1) +
                                                 R"(,"user_version":-5})"},
        {minimal + R"(,"user_version":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {minimal + R"(,"catalog_version":0,"command_log":[]})", "=" + std::string(kEmptyBody)},
        {minimal + R"(,"catalog_version":7})", "=" + std::string(kEmptyBody).substr(0, kEmptyBody.size() - 1) +
                                                   R"(,"catalog_version":7})"},
        {R"({"db_epoch":0,"db_epoch":3,)" + base + "}",
         "=" + std::string(R"({"db_epoch":3)") + std::string(kEmptyBody).substr(13)},
        {R"({"db_epoch":0,"next_table_id":-1,"next_segment_no":0,"tables":[]})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"db_epoch":0,"next_table_id":1.0,"next_segment_no":0,"tables":[]})",
         "invalid type: floating point `1.0`, expected u64"},
        {R"({"db_epoch":0,"next_table_id":"1","next_segment_no":0,"tables":[]})",
         R"(invalid type: string "1", expected u64)"},
        {R"({"db_epoch":0,"next_table_id":18446744073709551615,"next_segment_no":0,"tables":[]})",
         "=" + std::string(R"({"db_epoch":0,"next_table_id":18446744073709551615)") +
             std::string(kEmptyBody).substr(std::string_view(R"({"db_epoch":0,"next_table_id":0)").size())},
        {minimal + R"(,"procedures":null})", "invalid type: unit value, expected a sequence"},
        {minimal + R"(,"procedures":[]})", "=" + std::string(kEmptyBody)},
        {minimal + R"(,"require_auth":1})", "invalid type: integer `1`, expected a boolean"},
        {"[0,0,0,[]]", "=" + std::string(kEmptyBody)},
        {"[0,0,0]", "invalid length 3, expected struct CatalogWire with 21 elements"},
        {"[0,0,0,[],[],[],[],[],{},0,[],[],0,false,null,null,0,[],[],[],null,1]",
         "invalid length 22, expected fewer elements in array"},
        {"[0,0,0,[],[],[],[],[],{},0,[],[],0,false,null,null,0,[],[],[],7]", "=" + std::string(kEmptyBody)},
        {"[0,0,0,[],null]", "invalid type: unit value, expected a sequence"},
        {"7", "invalid type: integer `7`, expected struct CatalogWire"},
    };
    for (const auto& [input, outcome] : cases) EXPECT_EQ(read_catalog(input), outcome) << input;
}

TEST(CatalogJson, EnvelopeNeedsBothKeysAndRefusesOthers) {
    // Joins the version and the catalog text with a colon, so one comparison covers both members.
    // The catalog is given in positional form, which shows that the nested value follows the same
    // reading rules.
    auto read = [](std::string_view text) {
        return catalog_outcome(&read_catalog_envelope,
                               [](const CatalogEnvelope& e) {
                                   return std::to_string(e.format_version) + ":" + catalog_text(e.catalog);
                               },
                               text);
    };
    EXPECT_EQ(read(R"({"catalog":[0,0,0,[]],"format_version":2})"), "=2:" + std::string(kEmptyBody));
    EXPECT_EQ(read(R"({"catalog":[0,0,0,[]]})"), "missing field `format_version`");
    EXPECT_EQ(read(R"({"format_version":1})"), "missing field `catalog`");
    EXPECT_EQ(read(R"({"format_version":1,"catalog":[0,0,0,[]],"x":1})"),
              "unknown field `x`, expected `format_version` or `catalog`");
    // 65536 is one above the largest u16, so the version is refused instead of wrapping to 0.
    EXPECT_EQ(read(R"({"format_version":65536,"catalog":[0,0,0,[]]})"),
              "invalid value: integer `65536`, expected u16");
}

}  // namespace
}  // namespace rerazuder::core
