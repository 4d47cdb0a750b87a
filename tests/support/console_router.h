#pragma once

#include <QSize>

namespace tolvex {
class AppRouter;
}

namespace tolvex::test {

class AccountFixture;

// The program's routes in the fixture's scope for a signed-in operator, shown at `size` on a
// plain "/super-admin" page, ready for a console page to be pushed over it.
AppRouter &openConsoleRouter(AccountFixture &fixture, QSize size);

} // namespace tolvex::test
