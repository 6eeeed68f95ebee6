/*
 * Calls small probe functions from embedded Python and compares the outcome, as text, with the one
 * expected, to check how call arguments are sorted into parameter slots, refused, or described in
 * docstrings. Each probe joins a FunctionDescription to an echo body through function_entry, and
 * the body returns its slots as a tuple, so the result shows where each argument landed. The
 * fixture binds the probes by name before a test evaluates its expressions.
 */
#include <string>

#include "kit-python/src/method_entry.h"
#include "kit-python/tests/embedded_python.h"
#include "kit-python/tests/case_table.h"

namespace rerazuder::kitpy {
namespace {

// Echoes what extraction placed in each slot, "-" for an omitted parameter.
Outcome echo_slots(const Arguments& args, std::size_t count) {
    // A new tuple has null slots, so the loop has to fill every one before the tuple is returned.
    // The count passed in equals the number of names in the probe's description.
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* given = args.raw(i);
        // An omitted parameter is a null pointer, while an explicit None is an object. In
        // sql_rows('q', None, max_output_bytes=9) the second slot therefore echoes None and the
        // third "-".
        PyRef item = given ? PyRef::borrow(given) : PyRef::steal(PyUnicode_FromString("-"));
        // PyTuple_SET_ITEM takes over the reference, so the item gives its own up here instead of
        // dropping it at the end of the loop body.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return tuple;
}

constexpr const char* kOpenParameters[] = {"path"};
constexpr FunctionDescription kOpen{"Database", "open", kOpenParameters, 1};

constexpr const char* kCreateParameters[] = {"path", "schema_json"};
constexpr FunctionDescription kCreate{"Database", "create", kCreateParameters, 2};

constexpr const char* kThreeParameters[] = {"a", "b", "c"};
// With a null class name the messages carry the bare function name: "three()" where the others
// read "Database.open()".
constexpr FunctionDescription kThree{nullptr, "three", kThreeParameters, 3};

constexpr const char* kSqlRowsParameters[] = {"sql", "params_json", "timeout_ms", "max_output_rows",
                                              "max_output_bytes"};
// The final 1 counts the required parameters, which come first. Only sql must be given out of five
// names, hence "takes from 1 to 5 positional arguments" when six are passed.
constexpr FunctionDescription kSqlRows{"Database", "sql_rows", kSqlRowsParameters, 1};

Outcome echo_one(const Arguments& args) { return echo_slots(args, 1); }
Outcome echo_two(const Arguments& args) { return echo_slots(args, 2); }
Outcome echo_three(const Arguments& args) { return echo_slots(args, 3); }
Outcome echo_five(const Arguments& args) { return echo_slots(args, 5); }

// A CPython function object points at its PyMethodDef instead of copying it, so the table needs
// static storage. Each entry must pair a description with the echo body of the same width.
PyMethodDef probe_functions[] = {
    static_fast_call_method("open", &function_entry<kOpen, echo_one>, KITPY_METHOD_DOC("open(path)", "")),
    static_fast_call_method("create", &function_entry<kCreate, echo_two>,
                            KITPY_METHOD_DOC("create(path, schema_json)", "")),
    static_fast_call_method("three", &function_entry<kThree, echo_three>, KITPY_METHOD_DOC("three(a, b, c)", "")),
    static_fast_call_method("sql_rows", &function_entry<kSqlRows, echo_five>,
                            KITPY_METHOD_DOC("sql_rows(sql, params_json=None, timeout_ms=None, "
                                             "max_output_rows=None, max_output_bytes=None)",
                                             "Runs one statement.")),
};

class ArgumentExtractionTest : public testing::PythonTest {
protected:
    ArgumentExtractionTest() {
        bind_functions(probe_functions);
    }
};

using testing::Case;
using testing::expect_cases;

TEST_F(ArgumentExtractionTest, PlacesArgumentsByPositionAndKeyword) {
    const Case cases[] = {
        {"open('p')", "ok: ('p',)"},
        {"open(path='p')", "ok: ('p',)"},
        {"create('p', schema_json='s')", "ok: ('p', 's')"},
        {"create(schema_json='s', path='p')", "ok: ('p', 's')"},
        {"sql_rows('q')", "ok: ('q', '-', '-', '-', '-')"},
        {"sql_rows('q', None, max_output_bytes=9)", "ok: ('q', None, '-', '-', 9)"},
    };
    expect_cases(cases, [&](const char* input) { return eval(input); });
}

TEST_F(ArgumentExtractionTest, RejectsMismatchedCallsWithTheInterpretersTexts) {
    // Missing names are listed in declaration order, whichever ones they are: three(b=1) reports
    // 'a' and 'c'. The last key holds a lone surrogate, which has no UTF-8 form, so the expected
    // text shows it as a backslash escape.
    const Case cases[] = {
        {"open()", "TypeError: Database.open() missing 1 required positional argument: 'path'"},
        {"create('p')", "TypeError: Database.create() missing 1 required positional argument: 'schema_json'"},
        {"create()", "TypeError: Database.create() missing 2 required positional arguments: 'path' and 'schema_json'"},
        {"three()", "TypeError: three() missing 3 required positional arguments: 'a', 'b', and 'c'"},
        {"three(b=1)", "TypeError: three() missing 2 required positional arguments: 'a' and 'c'"},
        {"open('p', 'q')", "TypeError: Database.open() takes 1 positional arguments but 2 were given"},
        {"create(1, 2, 3)", "TypeError: Database.create() takes 2 positional arguments but 3 were given"},
        {"sql_rows(1, 2, 3, 4, 5, 6)",
         "TypeError: Database.sql_rows() takes from 1 to 5 positional arguments but 6 were given"},
        {"open(path='p', pth='q')", "TypeError: Database.open() got an unexpected keyword argument 'pth'"},
        {"open('p', path='q')", "TypeError: Database.open() got multiple values for argument 'path'"},
        // An unknown keyword is reported before a missing argument.
        {"create(schema='s')", "TypeError: Database.create() got an unexpected keyword argument 'schema'"},
        {"open(**{'p\\udc80': 1})", "TypeError: Database.open() got an unexpected keyword argument 'p\\udc80'"},
    };
    expect_cases(cases, [&](const char* input) { return eval(input); });
}

TEST_F(ArgumentExtractionTest, DocumentationGivesTextSignatureAndBody) {
    // CPython splits the signature from the front of a builtin's doc text. What is left becomes
    // __doc__, and an empty rest reads as None, as for open.
    const Case cases[] = {
        {"open.__text_signature__", "ok: '(path)'"},
        {"open.__doc__", "ok: None"},
        {"sql_rows.__text_signature__",
         "ok: '(sql, params_json=None, timeout_ms=None, max_output_rows=None, max_output_bytes=None)'"},
        {"sql_rows.__doc__", "ok: 'Runs one statement.'"},
        {"(open.__self__, open.__module__)", "ok: (None, None)"},
    };
    expect_cases(cases, [&](const char* input) { return eval(input); });
}

}  // namespace
}  // namespace rerazuder::kitpy
