#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kit-python/src/conversions.h"
#include "kit-python/src/method_declaration.h"
#include "kit-python/src/method_entry.h"
#include "kit-python/tests/embedded_python.h"
#include "kit-python/tests/case_table.h"

namespace rerazuder::kitpy {
namespace {

class ConversionTest : public testing::PythonTest {
protected:
    // Converts the value of a Python expression: "ok: <value>" or the error.
    template <class T>
    std::string convert(const std::string& expression) {
        PyRef object = PyRef::steal(PyRun_String(expression.c_str(), Py_eval_input, globals_.get(), globals_.get()));
        if (!object) {
            return "bad expression: " + current_error_text();
        }
        auto converted = FromPython<T>::convert(object.get());
        if (!converted) {
            return error_text(std::move(converted.error()));
        }
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            return fmt::format("ok: [{}]", fmt::join(*converted, ","));
        } else {
            return fmt::format("ok: {}", *converted);
        }
    }

    // "u64 <expression>", "u32", "i64" or "f64": converted to that type.
    std::string convert_number(const std::string& typed) {
        const std::string type = typed.substr(0, 3);
        const std::string expression = typed.substr(4);
        if (type == "u64") return convert<uint64_t>(expression);
        if (type == "u32") return convert<uint32_t>(expression);
        if (type == "i64") return convert<int64_t>(expression);
        return convert<double>(expression);
    }
};

using testing::Case;
using testing::expect_cases;

TEST_F(ConversionTest, Text) {
    const Case cases[] = {
        {"'path'", "ok: path"},
        {"'\\u00e9t\\u00e9'", "ok: \xc3\xa9t\xc3\xa9"},
        {"type('S', (str,), {})('sub')", "ok: sub"},
        {"5", "TypeError: 'int' object is not an instance of 'str'"},
        {"None", "TypeError: 'None' is not an instance of 'str'"},
        {"b'x'", "TypeError: 'bytes' object is not an instance of 'str'"},
        {"'\\udc80'", "UnicodeEncodeError: 'utf-8' codec can't encode character '\\udc80' in position 0: "
                      "surrogates not allowed"},
    };
    expect_cases(cases, [&](const char* input) { return convert<std::string_view>(input); });
}

// Each input names the native type it converts to, then the expression.
TEST_F(ConversionTest, Numbers) {
    const Case cases[] = {
        {"u64 0", "ok: 0"},
        {"u64 18446744073709551615", "ok: 18446744073709551615"},
        {"u64 True", "ok: 1"},
        {"u64 type('I', (), {'__index__': lambda self: 7})()", "ok: 7"},
        {"u64 -1", "OverflowError: can't convert negative int to unsigned"},
        {"u64 18446744073709551616", "OverflowError: int too big to convert"},
        {"u64 1.5", "TypeError: 'float' object cannot be interpreted as an integer"},
        {"u64 None", "TypeError: 'NoneType' object cannot be interpreted as an integer"},
        {"u32 4294967295", "ok: 4294967295"},
        {"u32 4294967296", "OverflowError: out of range integral type conversion attempted"},
        {"u32 -1", "OverflowError: can't convert negative int to unsigned"},
        {"i64 -9223372036854775808", "ok: -9223372036854775808"},
        {"i64 9223372036854775808", "OverflowError: int too big to convert"},
        {"i64 '1'", "TypeError: 'str' object cannot be interpreted as an integer"},
        {"f64 0.25", "ok: 0.25"},
        {"f64 3", "ok: 3"},
        {"f64 type('F', (), {'__float__': lambda self: 1.5})()", "ok: 1.5"},
        {"f64 '1.0'", "TypeError: must be real number, not str"},
    };
    expect_cases(cases, [&](const std::string& input) { return convert_number(input); });
}

TEST_F(ConversionTest, BooleansAreExactlyTrueOrFalse) {
    const Case cases[] = {
        {"True", "ok: true"},
        {"False", "ok: false"},
        {"1", "TypeError: 'int' object is not an instance of 'bool'"},
        {"None", "TypeError: 'None' is not an instance of 'bool'"},
    };
    expect_cases(cases, [&](const char* input) { return convert<bool>(input); });
}

TEST_F(ConversionTest, ListsOfText) {
    const Case cases[] = {
        {"['a', 'b']", "ok: [a,b]"},
        {"('a',)", "ok: [a]"},
        {"[]", "ok: []"},
        {"'ab'", "TypeError: a str cannot be converted to a sequence"},
        {"5", "TypeError: 'int' object is not an instance of 'Sequence'"},
        {"{'a': 1}", "TypeError: 'dict' object is not an instance of 'Sequence'"},
        {"['a', 1]", "TypeError: 'int' object is not an instance of 'str'"},
    };
    expect_cases(cases, [&](const char* input) { return convert<std::vector<std::string>>(input); });
}

TEST_F(ConversionTest, ResultsBecomeTheirPythonTypes) {
    const uint8_t raw[] = {0, 0xff};
    EXPECT_EQ(outcome_text(py_str("\xc3\xa9")), "'\xc3\xa9'");
    EXPECT_EQ(outcome_text(py_str("\xff")),
              "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte");
    EXPECT_EQ(outcome_text(py_int(uint64_t{18446744073709551615u})), "18446744073709551615");
    EXPECT_EQ(outcome_text(py_int(int64_t{-5})), "-5");
    EXPECT_EQ(outcome_text(py_float(0.5)), "0.5");
    EXPECT_EQ(outcome_text(py_bool(false)), "False");
    EXPECT_EQ(outcome_text(py_bytes(raw)), "b'\\x00\\xff'");
    EXPECT_EQ(outcome_text(py_str_list({"a", "b"})), "['a', 'b']");
    EXPECT_EQ(outcome_text(py_optional(std::optional<double>(), py_float)), "None");
    EXPECT_EQ(outcome_text(py_optional(std::optional<double>(2.0), py_float)), "2.0");
}

// A str made from UTF-8 is the text Python decodes from those bytes,
// whatever the length and wherever a byte above ASCII stands (the first,
// last or a middle byte of a word read at once, or of the bytes past the
// last whole word); bytes that do not decode are the decoder's error.
TEST_F(ConversionTest, TextResultsAreTheDecodedBytes) {
    const std::string texts[] = {
        "", "a", "ab", "abcdefg", "abcdefgh", "abcdefghi", "0123456789abcdef", "0123456789abcdefg",
        std::string("a\0b", 3), "\xc3\xa9", "\xc3\xa9" "bcdefgh", "abcdefg\xc3\xa9", "abcdefgh\xc3\xa9",
        "abcdefghijklmno\xc3\xa9", "{\"id\":1,\"name\":\"caf\xc3\xa9\",\"n\":7}", "\x7f\x7f",
    };
    for (const std::string& text : texts) {
        Outcome made = py_str(text);
        ASSERT_TRUE(made) << text;
        bind("made", made->get());
        bind("raw", PyRef::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))).get());
        EXPECT_EQ(eval("type(made) is str and made == raw.decode() and made.isascii() == raw.isascii()"), "ok: True")
            << text;
    }
    EXPECT_EQ(outcome_text(py_str("abcdefgh\xff")),
              "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 8: invalid start byte");
    EXPECT_EQ(outcome_text(py_str("abcdefghijklmnopq\x80rs")),
              "UnicodeDecodeError: 'utf-8' codec can't decode byte 0x80 in position 17: invalid start byte");
}

// A parameter documented `=None` treats None as omitted; one with another
// default takes it only when omitted.
// Declared as the binding's methods are: the defaults stand in the
// parameters, and the row, its signature and the required count follow.
KITPY_METHOD(module, allocate, Static, ("name", "count=1", "timeout_ms=None"), "");

Outcome module_allocate(const Arguments& args) {
    auto name = args.get<std::string_view>(0);
    if (!name) {
        return tl::unexpected(std::move(name.error()));
    }
    auto count = args.get_or<uint64_t>(1, 1);
    if (!count) {
        return tl::unexpected(std::move(count.error()));
    }
    auto timeout = args.get_optional<uint64_t>(2);
    if (!timeout) {
        return tl::unexpected(std::move(timeout.error()));
    }
    return py_str(fmt::format("{} {} {}", *name, *count, timeout->value_or(0)));
}

PyMethodDef allocate_definition = method_row<module_allocate_method>();

TEST_F(ConversionTest, OptionalParametersAndParameterNotes) {
    PyRef function = PyRef::steal(PyCFunction_NewEx(&allocate_definition, nullptr, nullptr));
    bind("allocate", function.get());
    const Case cases[] = {
        {"allocate('s')", "ok: 's 1 0'"},
        {"allocate('s', 3, timeout_ms=None)", "ok: 's 3 0'"},
        {"allocate('s', timeout_ms=9)", "ok: 's 1 9'"},
        {"allocate('s', None)", "TypeError: 'NoneType' object cannot be interpreted as an integer"},
        {"allocate(7)", "TypeError: 'int' object is not an instance of 'str'"},
        {"allocate(count=2, name='s')", "ok: 's 2 0'"},
        {"allocate()", "TypeError: allocate() missing 1 required positional argument: 'name'"},
        {"allocate('s', counts=2)", "TypeError: allocate() got an unexpected keyword argument 'counts'"},
        {"allocate('s', 1, None, 4)",
         "TypeError: allocate() takes from 1 to 3 positional arguments but 4 were given"},
        {"allocate.__text_signature__", "ok: '(name, count=1, timeout_ms=None)'"},
    };
    expect_cases(cases, [&](const char* input) { return eval(input); });
    EXPECT_EQ(run("try:\n"
                  "    allocate('s', -1)\n"
                  "except OverflowError as e:\n"
                  "    notes = e.__notes__\n"),
              "");
    EXPECT_EQ(eval("notes"), "ok: [\"while processing 'count'\"]");
}

// All of a call's parameters converted at once: each value lands in its
// own parameter's place, and the first failure from the left is the one
// raised, with nothing to its right converted (an __index__ that records
// its calls shows which were).
KITPY_METHOD(module, reserve, Static, ("name", "count=0", "low=None", "high=None", "tag=None"), "");

Outcome module_reserve(const Arguments& args) {
    auto given = convert_all<std::string_view, OrDefault<uint64_t>, OrNone<uint64_t>, OrNone<uint64_t>,
                             OrNone<std::string_view>>(args);
    if (!given) {
        return tl::unexpected(std::move(given.error()));
    }
    const auto& [name, count, low, high, tag] = *given;
    const auto shown = [](const auto& value) { return value ? fmt::format("{}", *value) : std::string("-"); };
    return py_str(fmt::format("{} {} {} {} {}", name, count, shown(low), shown(high), shown(tag)));
}

PyMethodDef reserve_definition = method_row<module_reserve_method>();

TEST_F(ConversionTest, AllParametersConvertInOrderUpToTheFirstFailure) {
    PyRef function = PyRef::steal(PyCFunction_NewEx(&reserve_definition, nullptr, nullptr));
    bind("reserve", function.get());
    ASSERT_EQ(run("seen = []\n"
                  "class At:\n"
                  "    def __init__(self, name, value):\n"
                  "        self.name, self.value = name, value\n"
                  "    def __index__(self):\n"
                  "        seen.append(self.name)\n"
                  "        return self.value\n"
                  "def call(text):\n"
                  "    seen.clear()\n"
                  "    try:\n"
                  "        answer = eval(text)\n"
                  "    except Exception as e:\n"
                  "        answer = type(e).__name__ + ': ' + str(e) + ' / ' + ','.join(getattr(e, '__notes__', []))\n"
                  "    return answer + ' | ' + ','.join(seen)\n"),
              "");
    const Case cases[] = {
        {"reserve('n')", "n 0 - - - | "},
        {"reserve('n', 5, 1, 2, 't')", "n 5 1 2 t | "},
        {"reserve('n', high=2, low=1)", "n 0 1 2 - | "},
        {"reserve('n', 0, None, 3)", "n 0 - 3 - | "},
        {"reserve(tag='t', name='n', count=At('c', 9), high=At('h', 4))", "n 9 - 4 t | c,h"},
        {"reserve('n', At('c', 1), At('l', 2), At('h', 3), None)", "n 1 2 3 - | c,l,h"},
        {"reserve(7, At('c', 1), At('l', 2))",
         "TypeError: 'int' object is not an instance of 'str' / while processing 'name' | "},
        {"reserve('n', None, At('l', 2))",
         "TypeError: 'NoneType' object cannot be interpreted as an integer / while processing 'count' | "},
        {"reserve('n', At('c', 1), At('l', -1), At('h', 3), 5)",
         "OverflowError: can't convert negative int to unsigned / while processing 'low' | c,l"},
        {"reserve('n', At('c', 1), At('l', 2), 'x', 5)",
         "TypeError: 'str' object cannot be interpreted as an integer / while processing 'high' | c,l"},
        {"reserve('n', At('c', 1), At('l', 2), At('h', 3), 5)",
         "TypeError: 'int' object is not an instance of 'str' / while processing 'tag' | c,l,h"},
    };
    expect_cases(cases, [&](const char* input) {
        Outcome text = py_str(input);
        bind("text", text->get());
        PyRef answer = PyRef::steal(PyRun_String("call(text)", Py_eval_input, globals_.get(), globals_.get()));
        if (!answer) {
            return current_error_text();
        }
        auto read = FromPython<std::string_view>::convert(answer.get());
        return read ? std::string(*read) : error_text(std::move(read.error()));
    });
}

}  // namespace
}  // namespace rerazuder::kitpy
