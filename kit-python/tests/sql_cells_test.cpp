// A result's cells made into Python objects straight from the batch must be
// the objects the JSON road makes of them: same type, same value (floats to
// the bit), for a column of every type the SQL layer answers with.

#include <cstring>
#include <string>

#include "kit-python/src/database_sql.h"
#include "kit-python/src/json_values.h"
#include "kit-python/tests/embedded_python.h"
#include "kit/include/database/sql_results.h"
#include "kit/tests/support/sql_cell_table.h"

namespace rerazuder::kitpy {
namespace {

class SqlCellsTest : public testing::PythonTest {};

std::string repr_of(PyObject* object) {
    PyRef repr = PyRef::steal(PyObject_Repr(object));
    const char* text = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
    return text != nullptr ? text : "<no repr>";
}

TEST_F(SqlCellsTest, CellsMadeInPlaceAreTheObjectsOfTheirJsonValues) {
    const auto table = kit::testing::sql_cell_table();
    std::string scratch;
    for (std::size_t c = 0; c < table->num_columns(); ++c) {
        const query::arrow::Array& column = *table->column(c);
        for (std::size_t r = 0; r < table->num_rows(); ++r) {
            SCOPED_TRACE(::testing::Message() << table->schema()->field(c).name << " row " << r);
            Outcome direct = sql_cell_to_py(column, r, scratch);
            Outcome through_json = json_to_py(kit::sql_cell_json(column, r));
            ASSERT_TRUE(direct);
            ASSERT_TRUE(through_json);
            PyObject* a = direct->get();
            PyObject* b = through_json->get();
            ASSERT_EQ(Py_TYPE(a), Py_TYPE(b)) << repr_of(a) << " against " << repr_of(b);
            if (PyFloat_CheckExact(a)) {
                const double x = PyFloat_AS_DOUBLE(a);
                const double y = PyFloat_AS_DOUBLE(b);
                EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << repr_of(a) << " against " << repr_of(b);
            } else {
                EXPECT_EQ(PyObject_RichCompareBool(a, b, Py_EQ), 1) << repr_of(a) << " against " << repr_of(b);
            }
        }
    }
    // The edge values reach Python as the JSON road has them: an unsigned
    // value past the signed range as a float, NaN as None, -0.0 kept.
    const auto cell = [&](std::string_view name, std::size_t row) {
        for (std::size_t c = 0; c < table->num_columns(); ++c) {
            if (table->schema()->field(c).name == name) {
                Outcome made = sql_cell_to_py(*table->column(c), row, scratch);
                return made ? repr_of(made->get()) : std::string("<failed>");
            }
        }
        return std::string("<no column>");
    };
    EXPECT_EQ(cell("u64", 1), "1.8446744073709552e+19");
    EXPECT_EQ(cell("u64", 2), "9223372036854775807");
    EXPECT_EQ(cell("f64", 0), "-0.0");
    EXPECT_EQ(cell("f64", 1), "None");
    EXPECT_EQ(cell("f32", 0), "0.10000000149011612");
    EXPECT_EQ(cell("v", 1), "'[null,null,0.10000000149011612]'");
    EXPECT_EQ(cell("bin", 1), "'00ff'");
    EXPECT_EQ(cell("dec", 1), "'-0.05'");
    EXPECT_EQ(cell("b", 5), "None");
}

}  // namespace
}  // namespace rerazuder::kitpy
