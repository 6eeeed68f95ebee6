/*
 * These tests pin down how a stored procedure's JSON text is read, by comparing exact strings for
 * accepted and refused input. Helpers splice raw JSON fragments into a whole procedure, the reader
 * parses it, and outcome() turns the result into one string: the engine writer's text after "=",
 * or the error message. Accepted input is thus checked by a round trip through the writer, and
 * different spellings of one procedure must end in the same bytes. Two further tests look at what
 * outcome() drops or does not reach: the error's line and column, and the nesting limit.
 */
#include "query/src/records/stored_procedure_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/include/routines/procedure_replacement.h"
#include "core/include/routines/stored_procedure_json.h"
#include "platform/include/json.h"

namespace rerazuder::query {
namespace {

namespace json = platform::json;

// What reading gives: "=" and the engine writer's text of the procedure read,
// or the error's message without its position.
std::string outcome(const std::string& text) {
    // A success is marked with "=" and an error is not, so an expected text and an expected
    // message cannot be mistaken for each other.
    auto read = parse_json_stored_procedure(text);
    if (!read) {
        // The last " at line " is the cut, since a message can quote input that holds the same
        // words. An error without a position gets a prefix that no case expects, so it fails the
        // comparison instead of passing unnoticed.
        const auto at = read.error().rfind(" at line ");
        return at == std::string::npos ? "no position: " + read.error() : read.error().substr(0, at);
    }
    std::string out;
    json::JsonWriter writer(out);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string. After a failed write the partial text is still returned and
    // compared.
    auto written = core::serialize_stored_procedure(*read, writer);
    EXPECT_TRUE(written) << written.error().message();
    return "=" + out;
}

// Written with the writer's member order and no spaces, because this constant is also part of
// expected output and is compared byte for byte.
const std::string kBody =
    R"({"steps":[{"kind":"native_query","id":"q","table":"t","conditions":[{"kind":"pk","value":)"
    R"({"kind":"param","value":"id"}}],"limit":1}],"return_value":{"kind":"step_row","value":"q"}})";
// There is no "default" member: the writer leaves it out for a parameter without one, so adding
// "default":null here would break the expected texts.
const std::string kParam = R"({"name":"id","ty":{"kind":"int64"},"nullable":false})";

// The arguments are raw JSON, not values: params brings its own brackets and mode its own quotes.
// That lets a case pass something of the wrong type, such as a version of -1 or a mode of
// {"read_write":null}. The default arguments are evaluated at each call and read kParam and kBody.
std::string procedure(const std::string& params = "[" + kParam + "]", const std::string& body = kBody,
                      const std::string& mode = R"("read_only")", const std::string& version = "2") {
    // Members stand in the writer's order, so the result serves both as input and, after "=", as
    // expected output. The name, checksum and epochs are fixed; cases that need others change the
    // finished string or spell out their own.
    return R"({"name":"get","version":)" + version + R"(,"mode":)" + mode + R"(,"params":)" + params +
           R"(,"body":)" + body + R"(,"checksum":"abc","created_epoch":3,"updated_epoch":4})";
}

// Takes the list's elements without the brackets. The return value names a parameter "p" although
// the parameter list is empty; the accepted cases built on this show that reading does not check
// such names.
std::string with_steps(const std::string& steps) {
    return procedure("[]", R"({"steps":[)" + steps + R"(],"return_value":{"kind":"param","value":"p"}})");
}

// With no parameters and no steps, the return value is the only part that varies, so an error can
// be put down to it.
std::string with_return(const std::string& value) {
    return procedure("[]", R"({"steps":[],"return_value":)" + value + "}");
}

// Must stay below kBody and kParam: globals in one source file are initialised in order of
// definition, and procedure() reads both while this one is built.
const std::string kFull = procedure();

TEST(StoredProcedureTextTest, ReadsWhatTheEngineWriterWrites) {
    struct Case {
        std::string text;
        std::string outcome;
    };
    // Same members as kFull, last to first. Input order must not matter, while the output returns
    // to the writer's order.
    const std::string reversed =
        R"({"updated_epoch":4,"created_epoch":3,"checksum":"abc","body":)" + kBody + R"(,"params":[)" + kParam +
        R"(],"mode":"read_only","version":2,"name":"get"})";
    // The array form gives values by position: name, version, mode, params, body, checksum, then
    // the two epochs. The parameter is positional as well, with three elements because the default
    // may be left off, while the body stays an object, so the two forms can be mixed.
    const std::string positional =
        R"(["get",2,"read_only",[["id",{"kind":"int64"},false]],)" + kBody + R"(,"abc",3,4])";
    const std::string no_default = procedure("[" + kParam + "]");
    // In the positional steps the first element picks the kind. [3,1,[0,{"Int64":1}],[1,"p"]] is a
    // range (3) on column 1 from a literal (0) to a parameter (1), and the cell
    // [65535,[0,{"Bool":true}]] puts a literal in the highest column id a u16 holds. insert(1,
    // ...) places a member right after the opening brace.
    const Case cases[] = {
        {kFull, "=" + kFull},
        {" \n\t" + kFull + "\r\n ", "=" + kFull},
        {reversed, "=" + kFull},
        {positional, "=" + kFull},
        {procedure("[]"), "=" + procedure("[]")},
        // No default: absent, null, or left off the positional form.
        {procedure(R"([{"name":"id","ty":{"kind":"int64"},"nullable":false,"default":null}])"), "=" + no_default},
        {procedure(R"([["id",{"kind":"int64"},false]])"), "=" + no_default},
        {procedure(R"([["id",{"kind":"int64"},false,null]])"), "=" + no_default},
        // The null cell value is a default; JSON null is not that value.
        {procedure(R"([{"name":"id","ty":{"kind":"int64"},"nullable":true,"default":"Null"}])"),
         "=" + procedure(R"([{"name":"id","ty":{"kind":"int64"},"nullable":true,"default":"Null"}])")},
        // A type's kind may follow its other members.
        {procedure(R"([{"name":"d","ty":{"scale":2,"precision":10,"kind":"decimal128"},"nullable":false}])"),
         "=" + procedure(R"([{"name":"d","ty":{"kind":"decimal128","precision":10,"scale":2},"nullable":false}])")},
        // Unknown members are skipped, nested or not.
        {procedure().insert(1, R"("comment":{"a":[1,{"b":2}]},)"), "=" + kFull},
        {procedure("[]", kBody, R"({"read_write":null})"), "=" + procedure("[]", kBody, R"("read_write")")},
        {procedure("[" + kParam + "]", kBody, R"("read_only")", "0"),
         "=" + procedure("[" + kParam + "]", kBody, R"("read_only")", "0")},
        {with_return(R"({"value":"p","kind":"param","note":1})"), "=" + with_return(R"({"kind":"param","value":"p"})")},
        {with_return(R"(["param","p"])"), "=" + with_return(R"({"kind":"param","value":"p"})")},
        {with_return(R"({"kind":"object","value":[]})"), "=" + with_return(R"({"kind":"object","value":[]})")},
        // Duplicate names of an object value stay, in document order.
        {with_return(R"({"kind":"object","value":[["a",["param","x"]],["a",["param","y"]]]})"),
         "=" + with_return(R"({"kind":"object","value":[["a",{"kind":"param","value":"x"}],)"
                           R"(["a",{"kind":"param","value":"y"}]]})")},
        {with_return(R"({"value":{"Int64":5},"kind":"literal"})"),
         "=" + with_return(R"({"kind":"literal","value":{"Int64":5}})")},
        // Steps: absent optional members stay absent, limit 0 is written.
        {with_steps(R"({"kind":"native_query","id":"q","table":"t"})"),
         "=" + with_steps(R"({"kind":"native_query","id":"q","table":"t","conditions":[]})")},
        {with_steps(R"({"kind":"native_query","id":"q","table":"t","limit":0})"),
         "=" + with_steps(R"({"kind":"native_query","id":"q","table":"t","conditions":[],"limit":0})")},
        {with_steps(R"({"kind":"upsert","id":"u","table":"t","cells":[]})"),
         "=" + with_steps(R"({"kind":"upsert","id":"u","table":"t","cells":[],"returning":false})")},
        {with_steps(R"({"kind":"upsert","id":"u","table":"t","cells":[],"update_cells":[]})"),
         "=" + with_steps(R"({"kind":"upsert","id":"u","table":"t","cells":[],"update_cells":[],"returning":false})")},
        {with_steps(R"({"table":"t","id":"p","kind":"put","cells":[[65535,[0,{"Bool":true}]]]})"),
         "=" + with_steps(R"({"kind":"put","id":"p","table":"t","cells":[{"column_id":65535,"value":)"
                          R"({"kind":"literal","value":{"Bool":true}}}],"returning":false})")},
        // Inside a step a kind may be given by its index.
        {with_steps(R"({"kind":"native_query","id":"q","table":"t","conditions":[[3,1,[0,{"Int64":1}],[1,"p"]]]})"),
         "=" + with_steps(R"({"kind":"native_query","id":"q","table":"t","conditions":[{"kind":"range","column_id":1,)"
                          R"("lo":{"kind":"literal","value":{"Int64":1}},"hi":{"kind":"param","value":"p"}}]})")},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the input is printed to tell which
    // row failed.
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(StoredProcedureTextTest, RefusesWithTheReadersMessages) {
    // The message lists the kinds in a fixed order and is compared whole, so adding, renaming or
    // reordering a kind changes this string.
    const std::string kinds =
        "one of `bool`, `int8`, `int16`, `int32`, `int64`, `uint8`, `uint16`, `uint32`, `uint64`, `float32`, "
        "`float64`, `timestampnanos`, `date32`, `date64`, `time64`, `interval`, `uuid`, `json`, `array`, `bytes`, "
        "`embedding`, `decimal128`, `enum`";
    struct Case {
        std::string text;
        std::string outcome;
    };
    // When several fields are absent the first in field order is named: the second case lacks both
    // body and checksum and reports body. A number past its range fails in different ways: -1 is
    // an integer of the wrong value, but 18446744073709551616, one above the largest u64, is read
    // as floating point and so is a wrong type. Index bounds follow the number of kinds:
    // conditions take 0 to 7, so 8 fails, and values take 0 to 6, so 7 fails.
    const Case cases[] = {
        {"{}", "missing field `name`"},
        {R"({"name":"get","version":2,"mode":"read_only","params":[],"created_epoch":3,"updated_epoch":4})",
         "missing field `body`"},
        {R"("get")", R"(invalid type: string "get", expected struct StoredProcedure)"},
        {"null", "invalid type: null, expected struct StoredProcedure"},
        {procedure("[]", kBody, R"("read_only")", "-1"), "invalid value: integer `-1`, expected u64"},
        {procedure("[]", kBody, R"("read_only")", "1.5"), "invalid type: floating point `1.5`, expected u64"},
        {procedure("[]", kBody, R"("read_only")", "18446744073709551616"),
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {procedure("[]", kBody, R"("Read_Only")"), "unknown variant `Read_Only`, expected `read_only` or `read_write`"},
        {procedure("[]", kBody, R"({"read_write":true})"), "invalid type: boolean `true`, expected unit"},
        {procedure("[]", kBody, R"({"read_write":null,"x":null})"), "expected value"},
        // Repeated members are refused in text, known fields and kinds alike.
        {procedure().insert(1, R"("name":"again",)"), "duplicate field `name`"},
        {procedure(R"([{"name":"id","ty":{"kind":"int64"},"nullable":false,"nullable":true}])"),
         "duplicate field `nullable`"},
        {with_return(R"({"kind":"param","value":"p","value":"q"})"), "duplicate field `value`"},
        {with_steps(R"({"kind":"put","kind":"put","id":"p","table":"t","cells":[]})"), "duplicate field `kind`"},
        {with_steps(R"({"kind":"put","id":"p","id":"q","table":"t","cells":[]})"), "duplicate field `id`"},
        {with_steps(R"({"kind":"native_query","id":"q","table":"t","conditions":[{"kind":"is_null","column_id":1,"column_id":2}]})"),
         "duplicate field `column_id`"},
        // Positional forms: too short is a length error, too long trailing.
        {procedure(R"([["id",{"kind":"int64"}]])"), "invalid length 2, expected struct ProcedureParam with 4 elements"},
        {procedure(R"([["id",{"kind":"int64"},false,null,1]])"), "trailing characters"},
        {R"(["get",2,"read_only",[],)" + kBody + R"(,"abc",3])",
         "invalid length 7, expected struct StoredProcedure with 8 elements"},
        {R"(["get",2,"read_only",[],)" + kBody + R"(,"abc",3,4,5])", "trailing characters"},
        {procedure("[]", "[[]]"), "invalid length 1, expected struct ProcedureBody with 2 elements"},
        {with_return(R"(["param"])"), "invalid length 1, expected adjacently tagged enum ProcedureValue"},
        // The object kind takes pairs, never a JSON object.
        {with_return(R"({"kind":"object","value":{"a":{"kind":"param","value":"x"}}})"),
         "invalid type: map, expected a sequence"},
        {with_return(R"({"kind":"object","value":[["a"]]})"), "invalid length 1, expected a tuple of size 2"},
        {with_return(R"({"kind":"constant","value":1})"),
         "unknown variant `constant`, expected one of `literal`, `param`, `step_rows`, `step_row`, `step_scalar`, "
         "`object`, `array`"},
        // Parameter types.
        {procedure(R"([{"name":"id","ty":{"kind":"INT64"},"nullable":false}])"),
         "unknown variant `INT64`, expected " + kinds},
        {procedure(R"([{"name":"id","ty":{"kind":4},"nullable":false}])"),
         "invalid type: integer `4`, expected variant identifier"},
        {procedure(R"([{"name":"id","ty":"int64","nullable":false}])"),
         R"(invalid type: string "int64", expected internally tagged enum TypeId)"},
        {procedure(R"([{"name":"id","ty":[],"nullable":false}])"), "missing field `kind`"},
        // Steps and conditions.
        {with_steps(R"({"kind":1,"id":"p","table":"t","cells":[]})"),
         "invalid type: integer `1`, expected variant identifier"},
        {with_steps(R"("put")"), R"(invalid type: string "put", expected internally tagged enum ProcedureStep)"},
        {with_steps(R"({"kind":"put","id":"p","table":"t","cells":[],"returning":"yes"})"),
         R"(invalid type: string "yes", expected a boolean)"},
        {with_steps(R"({"kind":"put","id":"p","table":"t"})"), "missing field `cells`"},
        {with_steps(R"({"kind":"native_query","id":"q","table":"t","conditions":[[8,1]]})"),
         "invalid value: integer `8`, expected variant index 0 <= i < 8"},
        {with_steps(R"({"kind":"native_query","id":"q","table":"t","conditions":[[5,65536]]})"),
         "invalid value: integer `65536`, expected u16"},
        {with_steps(R"({"kind":"native_query","id":"q","table":"t","conditions":[7]})"),
         "invalid type: integer `7`, expected internally tagged enum ProcedureCondition"},
        {with_steps(R"({"kind":"native_query","id":"q","table":"t","conditions":[{"kind":"range_f64","column_id":1,)"
                    R"("lo":[1,"p"],"hi":[1,"p"],"hi_inclusive":true}]})"),
         "missing field `lo_inclusive`"},
        {with_steps(R"({"kind":"delete_by_pk","id":"d","table":"t","pk":[7,"p"]})"),
         "invalid value: integer `7`, expected variant index 0 <= i < 7"},
    };
    // Positions are cut off by outcome(), so these rows hold only the wording and need no column
    // counts.
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(StoredProcedureTextTest, ErrorsSayWhereReadingStopped) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {kFull + " x", "trailing characters at line 1 column " + std::to_string(kFull.size() + 2)},
        {"{\n\"name\":\"get\",\n\"name\":\"x\"}", "duplicate field `name` at line 3 column 6"},
        {"{\"name\":\"get\",\n\"version\":-1}", "invalid value: integer `-1`, expected u64 at line 2 column 13"},
        {"\f" + kFull, "expected value at line 1 column 1"},
    };
    // Reads error() without testing the result first, so this table is only for texts that are
    // refused.
    for (const Case& c : cases) EXPECT_EQ(parse_json_stored_procedure(c.text).error(), c.error) << c.text;
}

// The document nests at most 127 levels; the 128th is refused.
TEST(StoredProcedureTextTest, NestingLimit) {
    // The procedure and its body take two levels, the return value the
    // third; each array value wrapped around it two more (its object and its
    // list), so `inner` stands at level 3 + 2 * wraps.
    auto nested = [](std::size_t wraps, const std::string& inner) {
        std::string value = inner;
        // Builds from the inside out: each pass encloses the text so far in one more array value.
        for (std::size_t i = 0; i < wraps; ++i) value = R"({"kind":"array","value":[)" + value + "]}";
        return with_return(value);
    };
    const std::string param = R"({"kind":"param","value":"p"})";
    const std::string empty_array = R"({"kind":"array","value":[]})";
    // 3 + 2 * 62 = 127, so the parameter's own object stands on the last level allowed.
    auto at_127 = parse_json_stored_procedure(nested(62, param));
    EXPECT_TRUE(at_127) << at_127.error();
    // Same wraps, but the inner value's object takes level 127 and its empty list opens level 128.
    // An empty list counts as a level too.
    auto at_128 = parse_json_stored_procedure(nested(62, empty_array));
    ASSERT_FALSE(at_128);
    // Only the start is compared, leaving the column open, since it depends on the length of the
    // wrapping text.
    EXPECT_TRUE(at_128.error().starts_with("recursion limit exceeded at line 1")) << at_128.error();
}

}  // namespace
}  // namespace rerazuder::query
