/*
 * Runs the print driver executable as a child process and compares its standard output and exit
 * code with expected text. Each test passes SQL to run_driver, which feeds it in through a
 * temporary file and a shell redirection and returns both results in one DriverRun.
 */
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct DriverRun {
    std::string output;
    // Stays -1 when the temporary file or the pipe cannot be created, so the exit code
    // expectations fail.
    int exit_code = -1;
};

// Runs the print driver with `input` on standard input.
DriverRun run_driver(const std::string& input, const std::string& args = "") {
    // One input file per run: ctest runs the tests of this file in parallel.
    std::string path = ::testing::TempDir() + "sql_print_driver_input_XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    // The unnamed stream is flushed and closed at the end of this statement, before the child
    // opens the file.
    std::ofstream(path, std::ios::binary) << input;
    const std::string command = std::string(RERAZUDER_SQL_PRINT_DRIVER) + " " + args + " < " + path;
    DriverRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::remove(path.c_str());
        return run;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    std::remove(path.c_str());
    // A child ended by a signal has no exit status and reports -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(SqlPrintDriverTest, PrintsEachStatementOrItsError) {
    // The error does not end the run: the DROP after it is still printed.
    const DriverRun run = run_driver("select a from t where x=1; insert into t values(1)\n;\nSELEC 1; drop table t");
    EXPECT_EQ(run.output,
              "SELECT a FROM t WHERE x = 1\n"
              "INSERT INTO t VALUES (1)\n"
              "ERROR: expected a statement, found SELEC at line 3, column 1\n"
              "DROP TABLE t\n");
    EXPECT_EQ(run.exit_code, 1);
}

TEST(SqlPrintDriverTest, SucceedsOnValidInputAndSelectsTheDialect) {
    const DriverRun generic = run_driver("SELECT [a] FROM t");
    EXPECT_EQ(generic.output, "SELECT [a] FROM t\n");
    EXPECT_EQ(generic.exit_code, 0);
    const DriverRun postgres = run_driver("SELECT `a` FROM t", "--postgres");
    EXPECT_EQ(postgres.output, "ERROR: unexpected character '`' at line 1, column 8\n");
    EXPECT_EQ(postgres.exit_code, 1);
}

}  // namespace
