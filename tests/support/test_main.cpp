/*
 * Gathers the test functions linked into the program in one map and runs the one that the command
 * line names. Static initialisers of the test files fill the map through registerTest before main
 * looks in it. main notes the chosen name, from which selfArguments builds a child process's
 * arguments.
 */
#include "support/test_main.h"

#include "platform/async/async.h"

#include <QFileInfo>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tolvex::test {

namespace {

std::map<std::string, TestEntry> &registeredTests()
{
    // Built on first call, so a registration from another file's static initialiser never meets an
    // unconstructed map.
    static std::map<std::string, TestEntry> tests;
    return tests;
}

std::string &runningTest()
{
    static std::string name;
    return name;
}

} // namespace

bool registerTest(const char *sourceFile, TestEntry entry)
{
    const std::string name = QFileInfo(QString::fromLocal8Bit(sourceFile)).completeBaseName().toStdString();
    if (!registeredTests().emplace(name, entry).second) {
        std::fprintf(stderr, "Two tests are named %s: give one file another name\n", name.c_str());
        std::abort();
    }
    return true;
}

int afterTests(int result)
{
    async::endWaits();
    return result;
}

QStringList selfArguments() { return {QString::fromStdString(runningTest())}; }

} // namespace tolvex::test

// Runs the test named by the first argument with the remaining ones.
int main(int argc, char **argv)
{
    using namespace tolvex::test;
    const auto &tests = registeredTests();
    const auto found = argc >= 2 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s <test> [Qt Test options]\ntests:\n", argv[0]);
        for (const auto &[name, entry] : tests)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    runningTest() = found->first;
    std::vector<char *> args{argv[0]};
    // Drops the test's name: `tests_core tst_theme -v2` becomes `tests_core -v2`, with argc 2 and
    // a closing null.
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    return found->second(argc - 1, args.data());
}
