#pragma once

// Steps shared by the walks through the program's screens (the shop's, the signed-out screens,
// the operators' console): wait for a page to fill, say what it shows amiss, find what shows and
// click it as a user would, open and close what a page opens over itself.

#include <QListView>
#include <QScopeGuard>
#include <QStringList>
#include <QTest>
#include <QWidget>

class QAbstractItemView;
class QLineEdit;
class QMenu;

#include <functional>
#include <initializer_list>

namespace tolvex::test::walk {

// The rows every shop walk runs: each language, at the widths the program lays out for (desktop,
// small desktop, tablet, phone), and English at a large desktop's and a larger phone's, in the
// light and the dark theme (columns language, width, dark); only those of one theme when
// TOLVEX_WALK_THEME says which.
void addShopRows();

// The window's size for a shop walk's width.
QSize shopWindowSize(int width);

// Waits until no spinner of the window turns: the lists fill from the database after a page
// shows. False when one still turns after the wait.
bool waitUntilLoaded(QWidget *window);

// What a screen of the window shows amiss once its lists have filled: texts cut, covered,
// shortened, unreadable against their background or turned around by a name, and products' names
// not shown whole or read alike.
QStringList faultsOn(QWidget *window);

// Texts that an outside name turns around (a shop's, customer's or product's name that begins
// with a right-to-left override it never closes, set into a line without an isolate of its own),
// and texts that lost a name's "&" (taken for a keyboard mark): the names are
// `test::hostile::overriddenName()`, `hostileProductName()` and any holding "Ravi & Sons".
QStringList turnedOrMarked(const QStringList &texts);
QString hostileProductName();

// What one step of a walk finds on the window, each fault named after the step, with the
// screenshot kept as `fit-<language>-<width>[-dark]-<step>`; a page that holds the window wider
// than it was made is cut at the screen's edge.
QStringList stepFaults(QWidget *window, const QString &step, const QString &language, int width, bool dark);

// Prints the faults a walk has found so far when its test function stops early (a wait that fails
// part-way), so that a fault seen once is not lost behind the failure that stopped the walk.
// Dismiss it before the walk reports its faults itself.
inline auto printFaultsIfStopped(const QStringList &failures)
{
    return qScopeGuard([&failures] {
        if (QTest::currentTestFailed()) {
            for (const QString &failure : failures)
                qWarning("%s", qPrintable(failure));
        }
    });
}

// The dialog or sheet open over the window, nullptr when none is (a sheet on its way out counts
// as gone).
QWidget *openOverlay(QWidget *window);
void closeOverlay(QWidget *over);

// The page of that kind that shows: the one the walk left before may wait beside it, hidden.
template<typename Page>
Page *shownOne(QWidget *window)
{
    for (Page *page : window->findChildren<Page *>()) {
        if (page->isVisible())
            return page;
    }
    return nullptr;
}

// The first of the views that shows on the screen (a layout builds only those it uses).
QListView *shownView(std::initializer_list<QListView *> views);

// Clicks the first button of those names that shows, once one does (a page just opened lays
// itself out first): the wide and the narrow layouts name theirs apart, and a layout put aside
// may keep its own, squeezed to nothing. Fails the test when none shows.
void clickVisible(QWidget *window, std::initializer_list<const char *> names);

// Scrolls the page to the first shown widget of that name, as a user scrolls down to a row below
// the fold; null when none shows.
QWidget *scrolledTo(QWidget *window, const char *name);
void clickScrolledTo(QWidget *window, const char *name);

// Types `text` into `field` as a user does (its window active, the field focused) and answers its
// completer's options once they show; null when they never do.
QAbstractItemView *typedForOptions(QLineEdit *field, const QString &text);
// The same, then the first option chosen with the keyboard (Down, Return).
bool chooseFirstOption(QLineEdit *field, const QString &text);

// The controls of `over` (a sheet or dialog) that a user reaches for, each named, that `act` (a
// digit typed, a method picked) moved on the window: a control that was in view before and after
// must stand where it stood. Each entry names the control and how far it went.
QStringList controlsMoved(QWidget *over, const std::function<void()> &act);

// Opens `menu` by its button (the first of `buttons` that shows) as a user does, runs `whileOpen`
// with the menu on the screen (a button's menu runs a loop of its own until it closes: it is seen
// from inside that loop), then leaves it through its entry `entry`. False when it never showed.
bool throughMenu(QWidget *window, QMenu *menu, const QString &entry, std::initializer_list<const char *> buttons,
                 const std::function<void()> &whileOpen);

} // namespace tolvex::test::walk
