#pragma once

// Forced into every test source of a folder runner (see tests/CMakeLists.txt). It includes
// QtTest first, so the test's own include of it adds nothing, and turns the test's
// QTEST_MAIN / QTEST_GUILESS_MAIN / QTEST_APPLESS_MAIN into a registration under the class's
// name instead of a main(): one executable per folder links the Qt stack once, while each test
// class still runs alone in its own process, chosen by name on the command line.
#include <QtTest/QtTest>

namespace corvane_tests {

using RunTest = int (*)(int argc, char **argv);
bool add(const char *name, RunTest run);

} // namespace corvane_tests

// Every QTEST_*MAIN macro expands to this one; the body is QtTest's own, moved into a function.
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                  \
    namespace {                                                                                              \
    int corvane_run_##TestObject(int argc, char *argv[])                                                     \
    {                                                                                                        \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                                              \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                   \
        __VA_ARGS__                                                                                          \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }                                                                                                        \
    [[maybe_unused]] const bool corvane_registered_##TestObject =                                            \
        corvane_tests::add(#TestObject, &corvane_run_##TestObject);                                          \
    }
