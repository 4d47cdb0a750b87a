#include "support/screen_walk.h"

#include "core/widgets/splash_screen.h"
#include "features/auth/widgets/windows_webview_login.h"
#include "features/products/widgets/csv_import_dialogs.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/spinner.h"
#include "support/hostile_text.h"
#include "support/test_env.h"
#include "support/text_fit.h"
#include "support/waits.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QTimer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QtTest>

#include <algorithm>
#include <map>

namespace tolvex::test::walk {

namespace {
// The grids where a product is chosen by its name, and the cart lines where it is counted.
const QStringList kNamedViews{QStringLiteral("posProductGrid"), QStringLiteral("billingProductGrid"), QStringLiteral("cartLines"),
                              QStringLiteral("billingCartLines")};
} // namespace

// Texts that an outside name turns around (it is set into a line without an isolate of its own),
// and texts that lost a name's "&". A list's painted texts come as runs of one direction, the
// marks taken out: the name's run holds only the name when it is isolated.
QStringList turnedOrMarked(const QStringList &texts)
{
    static const QRegularExpression marks(QStringLiteral("[\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    const QStringList names{hostile::overriddenName(), hostileProductName()};
    QStringList faults;
    for (const QString &text : texts) {
        const QString plain = QString(text).remove(marks).trimmed();
        bool joined = false;
        bool isolated = false;
        for (const QString &name : names) {
            const QString letters = QString(name).remove(marks);
            if (plain == letters)
                break;
            joined = joined || plain.contains(letters);
            isolated = isolated || text.contains(QChar(0x2068) + name + QChar(0x2069));
        }
        if (joined && !isolated)
            faults << QStringLiteral("\"") + text + QStringLiteral("\" turns around after a name");
        if (text.contains(QStringLiteral("Ravi")) && text.contains(QStringLiteral("Sons")) && !text.contains(QStringLiteral("Ravi & Sons")))
            faults << QStringLiteral("\"") + text + QStringLiteral("\" lost the name's \"&\"");
    }
    return faults;
}

QString hostileProductName()
{
    return hostile::overriddenName() + QStringLiteral(" Mixture 400g");
}

void addShopRows()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("dark");
    // CTest runs a long walk's light and dark rows as two cases side by side (TOLVEX_WALK_THEME
    // "light" or "dark"); run by hand, a walk takes every row.
    const QString theme = qEnvironmentVariable("TOLVEX_WALK_THEME");
    for (bool dark : {false, true}) {
        if (!theme.isEmpty() && theme != QLatin1String(dark ? "dark" : "light"))
            continue;
        for (const char *language : {"en", "hi", "te"}) {
            for (int width : {1366, 1280, 800, 400})
                QTest::addRow("%s-%d%s", language, width, dark ? "-dark" : "") << QString::fromLatin1(language) << width << dark;
        }
        // A large desktop and a larger phone, in English: what a width alone changes (the cart
        // panel's width, the gradients under a phone's words).
        for (int width : {1920, 480})
            QTest::addRow("en-%d%s", width, dark ? "-dark" : "") << QStringLiteral("en") << width << dark;
    }
}

QSize shopWindowSize(int width)
{
    return {width, width > 800 ? 768 : 860};
}

bool waitUntilLoaded(QWidget *window)
{
    // A widget put into a shown page's layout (a list in place of its spinner, a spinner in place
    // of a list) is shown by a queued call of the layout: until that has run, the page shows
    // neither, and reads as loaded.
    const auto aboutToShow = [](const QWidget *widget) {
        const QWidget *parent = widget->parentWidget();
        return widget->isHidden() && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && !widget->isWindow() && parent
               && parent->isVisible() && parent->layout() && parent->layout()->indexOf(widget) >= 0;
    };
    return QTest::qWaitFor(
        [&] {
            const auto children = window->findChildren<QWidget *>();
            if (std::any_of(children.begin(), children.end(), aboutToShow))
                return false;
            // The import's progress, the splash of the start and the sign-in's wait for the
            // browser turn their spinners for as long as they show.
            const auto spinners = window->findChildren<ui::Spinner *>();
            return std::none_of(spinners.begin(), spinners.end(), [](const QWidget *spinner) {
                const QWidget *progress = spinner;
                while (progress && !qobject_cast<const ImportProgressDialog *>(progress) && !qobject_cast<const SplashScreen *>(progress)
                       && !qobject_cast<const WindowsWebViewLogin *>(progress))
                    progress = progress->parentWidget();
                return spinner->isVisible() && !progress;
            });
        },
        kWaitMs);
}

QStringList faultsOn(QWidget *window)
{
    // A screen just put in place is laid out at the loop's next turn: until then its texts have
    // no room on the screen and nothing would be measured.
    settleLayout();
    QStringList cut;
    if (!waitUntilLoaded(window))
        cut << QStringLiteral("still loading");
    // A sheet closed a step before slides away while the window's loop runs: until it is gone it
    // lies over the page (in the screenshot too) and hides the page's texts from the checks.
    const auto sheetLeaving = [window] {
        const auto sheets = window->findChildren<ui::BottomSheet *>();
        return std::any_of(sheets.begin(), sheets.end(), [](const ui::BottomSheet *sheet) { return sheet->isVisible() && sheet->isDismissing(); });
    };
    if (!QTest::qWaitFor([&] { return !sheetLeaving(); }, kWaitMs))
        cut << QStringLiteral("a closed sheet stays over the page");
    // What shows amiss for a moment (a field the layout has yet to place, a colour still on its
    // way under a busy machine) is waited out; what stays is reported. Texts shortened on purpose
    // (a preview of a longer message) are measured once: they stay as they are.
    const auto amiss = [window] {
        return cutTexts(window) + cutItemTexts(window) + coveredTexts(window) + lowContrastTexts(window) + turnedOrMarked(visibleTexts(window));
    };
    QStringList shown;
    (void)QTest::qWaitFor([&] { return (shown = amiss()).isEmpty(); }, kWaitMs);
    cut += shown + namesNotWhole(window, kNamedViews) + namesReadAlike(window, kNamedViews) + shortenedTexts(window);
    const QStringList texts = visibleTexts(window);
    // A step that measured nothing saw no screen at all.
    if (texts.isEmpty())
        cut << QStringLiteral("no text shows");
    return cut;
}

QStringList stepFaults(QWidget *window, const QString &step, const QString &language, int width, bool dark)
{
    QStringList faults;
    for (const QString &entry : faultsOn(window))
        faults << step + QStringLiteral(": ") + entry;
    const QString name = QStringLiteral("fit-%1-%2%3-%4").arg(language, QString::number(width), dark ? QStringLiteral("-dark") : QString(),
                                                              QString(step).mid(1).replace(QLatin1Char('/'), QLatin1Char('-')));
    // A step that fails leaves the screen it measured beside the test's output, also when no
    // folder of screenshots was asked for: a fault seen once in a long run can be looked at.
    if (!faults.isEmpty() && qEnvironmentVariableIsEmpty("TOLVEX_SCREENSHOTS")) {
        const QDir folder(QDir::current().absoluteFilePath(QStringLiteral("walk-faults")));
        const QString file = folder.absoluteFilePath(name + QStringLiteral(".png"));
        if (QDir().mkpath(folder.path()) && window->grab().save(file))
            qWarning("%s: the screen as measured is in %s", qPrintable(step), qPrintable(file));
    }
    saveScreenshot(window, name);
    if (window->width() != width)
        faults << step + QStringLiteral(": the window is held %1 pixels wide").arg(window->width());
    return faults;
}

QWidget *openOverlay(QWidget *window)
{
    for (auto *dialog : window->findChildren<ui::ModalDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    for (auto *sheet : window->findChildren<ui::BottomSheet *>()) {
        if (sheet->isVisible() && !sheet->isDismissing())
            return sheet;
    }
    return nullptr;
}

void closeOverlay(QWidget *over)
{
    if (auto *dialog = qobject_cast<ui::ModalDialog *>(over))
        dialog->reject();
    else if (auto *sheet = qobject_cast<ui::BottomSheet *>(over))
        sheet->dismiss();
}

QListView *shownView(std::initializer_list<QListView *> views)
{
    for (QListView *view : views) {
        if (view && view->isVisible() && !view->visibleRegion().isEmpty())
            return view;
    }
    return nullptr;
}

void clickVisible(QWidget *window, std::initializer_list<const char *> names)
{
    QAbstractButton *shown = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (const char *name : names) {
                for (auto *button : window->findChildren<QAbstractButton *>(QLatin1String(name))) {
                    if (button->isVisible() && !button->visibleRegion().isEmpty())
                        shown = button;
                }
            }
            return shown != nullptr;
        },
        kWaitMs);
    QVERIFY2(shown, qPrintable(QStringLiteral("no %1 shows").arg(QLatin1String(*names.begin()))));
    QTest::mouseClick(shown, Qt::LeftButton);
}

QWidget *scrolledTo(QWidget *window, const char *name)
{
    QWidget *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (auto *candidate : window->findChildren<QWidget *>(QLatin1String(name))) {
                if (candidate->isVisible())
                    found = candidate;
            }
            return found != nullptr;
        },
        kWaitMs);
    if (!found)
        return nullptr;
    QScrollArea *area = nullptr;
    for (QWidget *up = found->parentWidget(); up && !area; up = up->parentWidget()) {
        if ((area = qobject_cast<QScrollArea *>(up)))
            area->ensureWidgetVisible(found);
    }
    // Whole in view, or, where it is larger than its scroll area's view, as much of it as fits.
    const auto inView = [found, area] {
        const QRect shown = found->visibleRegion().boundingRect();
        if (shown == found->rect())
            return true;
        const QSize room = area ? area->viewport()->size() : QSize();
        return area && !shown.isEmpty() && (found->width() > room.width() || found->height() > room.height());
    };
    return QTest::qWaitFor(inView, kWaitMs) ? found : nullptr;
}

void clickScrolledTo(QWidget *window, const char *name)
{
    QWidget *button = scrolledTo(window, name);
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->visibleRegion().boundingRect().center());
}

QAbstractItemView *typedForOptions(QLineEdit *field, const QString &text)
{
    QApplication::setActiveWindow(field->window());
    field->setFocus();
    QTest::keyClicks(field, text);
    QAbstractItemView *options = field->completer() ? field->completer()->popup() : nullptr;
    return options && QTest::qWaitFor([options] { return options->isVisible(); }, kWaitMs) ? options : nullptr;
}

bool chooseFirstOption(QLineEdit *field, const QString &text)
{
    QAbstractItemView *options = typedForOptions(field, text);
    if (!options)
        return false;
    QTest::keyClick(options, Qt::Key_Down);
    QTest::keyClick(options, Qt::Key_Return);
    return true;
}

QStringList controlsMoved(QWidget *over, const std::function<void()> &act)
{
    QWidget *window = over->window();
    const auto controls = [over, window] {
        std::map<QWidget *, QPoint> where;
        for (QWidget *widget : over->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
                || qobject_cast<QComboBox *>(widget) || qobject_cast<QPlainTextEdit *>(widget);
            if (control && widget->isVisible() && !widget->objectName().isEmpty())
                where[widget] = widget->mapTo(window, QPoint(0, 0));
        }
        return where;
    };
    const std::map<QWidget *, QPoint> before = controls();
    act();
    settleLayout();
    (void)waitForAnimations(window);
    QStringList moved;
    for (const auto &[widget, at] : controls()) {
        const auto was = before.find(widget);
        if (was == before.end() || was->second == at)
            continue;
        const QPoint by = at - was->second;
        moved << widget->objectName() + QStringLiteral(" moved %1 px across, %2 px down").arg(by.x()).arg(by.y());
    }
    return moved;
}

bool throughMenu(QWidget *window, QMenu *menu, const QString &entry, std::initializer_list<const char *> buttons,
                 const std::function<void()> &whileOpen)
{
    if (!menu)
        return false;
    bool seen = false;
    QObject::connect(
        menu, &QMenu::aboutToShow, window,
        [&, menu] {
            QTimer::singleShot(0, menu, [&, menu] {
                if (!QTest::qWaitForWindowExposed(menu))
                    return;
                whileOpen();
                seen = true;
                for (QAction *action : menu->actions()) {
                    if (action->text() == entry)
                        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                }
            });
        },
        Qt::SingleShotConnection);
    clickVisible(window, buttons);
    return QTest::qWaitFor([&] { return seen; }, kWaitMs) && QTest::qWaitFor([menu] { return !menu->isVisible(); }, kWaitMs);
}

} // namespace tolvex::test::walk
