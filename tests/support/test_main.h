#pragma once
// Every test file of an area is linked into one program (tests_core, tests_features_auth, ...)
// that runs one test class per call: `tests_core tst_theme [Qt Test options]`. CTest keeps one
// case per file, named after it.
//
// This header is included ahead of every test file. It turns Qt Test's QTEST_MAIN,
// QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN into a registration under the file's name, so test
// files keep ending with QTEST_MAIN(TestClass). A test that needs its own main function (its own
// application class, or a child process of itself) registers that function instead:
//
//     static int runCrashTests(int argc, char **argv) { ... return QTest::qExec(&test, argc, argv); }
//     TOLVEX_TEST_ENTRY(runCrashTests)
//
// A test file must not define main() itself.

#include "models/money.h"

#include <QtTest>

#include <QStringList>

namespace tolvex {
// Qt Test names compared amounts in its failure messages as rupees with their paise.
inline char *toString(const Money &amount)
{
    const std::int64_t magnitude = amount.abs().paise();
    const QByteArray text = (amount.isNegative() ? "-Rs " : "Rs ") + QByteArray::number(magnitude / 100) + '.'
                            + QByteArray::number(magnitude % 100).rightJustified(2, '0');
    return qstrdup(text.constData());
}
} // namespace tolvex

namespace tolvex::test {

using TestEntry = int (*)(int argc, char **argv);

// Registers the test of `sourceFile` (its __FILE__) under the file's base name.
bool registerTest(const char *sourceFile, TestEntry entry);

// The end of a test program, with its test object gone and its application still there: waits
// that only a later turn of the event loop would end end now, as at the program's own end.
// Answers `result`.
int afterTests(int result);

// The arguments that start the running test again in a new process of the same program, before
// the test's own arguments: QProcess::start(QCoreApplication::applicationFilePath(), selfArguments() + args).
QStringList selfArguments();

} // namespace tolvex::test

#define TOLVEX_TEST_ENTRY(function) \
    static const bool tolvexTestRegistered_##function = ::tolvex::test::registerTest(__FILE__, &function);

// Qt Test's own main functions all expand this wrapper.
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...) \
    static int tolvexRunTest_##TestObject(int argc, char *argv[]) \
    { \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        __VA_ARGS__ \
        int result = 0; \
        { \
            TestObject tc; \
            QTEST_SET_MAIN_SOURCE_PATH \
            result = QTest::qExec(&tc, argc, argv); \
        } \
        return ::tolvex::test::afterTests(result); \
    } \
    TOLVEX_TEST_ENTRY(tolvexRunTest_##TestObject)

// Qt Test's QTRY_* forms without a time-out of their own give up after 5 seconds. A step that
// takes milliseconds on an idle machine can take longer than that on a loaded one, so here they
// wait as long as test::kWaitMs; a passing test still waits only as long as the work takes.
#include "support/waits.h"

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, ::tolvex::test::kWaitMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, ::tolvex::test::kWaitMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, ::tolvex::test::kWaitMs)
#undef QTRY_COMPARE_EQ
#define QTRY_COMPARE_EQ(left, right) QTRY_COMPARE_EQ_WITH_TIMEOUT(left, right, ::tolvex::test::kWaitMs)
#undef QTRY_COMPARE_NE
#define QTRY_COMPARE_NE(left, right) QTRY_COMPARE_NE_WITH_TIMEOUT(left, right, ::tolvex::test::kWaitMs)
#undef QTRY_COMPARE_LT
#define QTRY_COMPARE_LT(left, right) QTRY_COMPARE_LT_WITH_TIMEOUT(left, right, ::tolvex::test::kWaitMs)
#undef QTRY_COMPARE_LE
#define QTRY_COMPARE_LE(left, right) QTRY_COMPARE_LE_WITH_TIMEOUT(left, right, ::tolvex::test::kWaitMs)
#undef QTRY_COMPARE_GT
#define QTRY_COMPARE_GT(left, right) QTRY_COMPARE_GT_WITH_TIMEOUT(left, right, ::tolvex::test::kWaitMs)
#undef QTRY_COMPARE_GE
#define QTRY_COMPARE_GE(left, right) QTRY_COMPARE_GE_WITH_TIMEOUT(left, right, ::tolvex::test::kWaitMs)
