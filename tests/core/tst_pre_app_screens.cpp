/*
 * Checks the screens shown before the app proper: splash, maintenance and forced update. Widgets
 * are looked up by object name and compared by the text a user would see, so renaming an object
 * breaks these tests just as changing its wording does. The forced update tests hand the screen a
 * FakeUpdater, whose check and download coroutines wait on fields that the test sets, so a test
 * can stop in the middle of a download and inspect the screen. The event loop has to run for those
 * coroutines to move on, which the QTRY macros take care of.
 */
#include "core/widgets/force_update_screen.h"
#include "core/widgets/maintenance_screen.h"
#include "core/widgets/splash_screen.h"
#include "platform/async/async.h"
#include "platform/ui/modal_dialog.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace tolvex;

namespace {

// Gives an empty string both for a missing label and for a hidden one, so comparing with real text
// also checks visibility. isVisibleTo asks whether the label would show if the screen did, which
// works for screens that were never shown.
QString textOf(const QWidget &screen, const char *name)
{
    auto *label = screen.findChild<QLabel *>(QLatin1String(name));
    return label && label->isVisibleTo(&screen) ? label->text() : QString();
}

// Same visibility rule as textOf, for widgets whose text does not matter; a widget that does not
// exist counts as not shown.
bool shown(const QWidget &screen, const char *name)
{
    auto *widget = screen.findChild<QWidget *>(QLatin1String(name));
    return widget && widget->isVisibleTo(&screen);
}

// Saves the screen at desktop and phone sizes when TOLVEX_SCREENSHOTS names a folder.
void screenshots(QWidget &screen, const QString &name)
{
    const QString folder = qEnvironmentVariable("TOLVEX_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    for (const QSize size : {QSize(1280, 800), QSize(390, 844)}) {
        screen.resize(size);
        screen.show();
        // Lets the pending resize and layout events run, so that the grabbed picture has the new
        // size applied.
        QCoreApplication::processEvents();
        screen.grab().save(QStringLiteral("%1/%2-%3.png").arg(folder, name, QString::number(size.width())));
    }
}

// An updater whose answers the test controls step by step.
struct FakeUpdater {
    // Left empty when no newer version is offered.
    std::optional<QString> offered;
    bool olderOnly = false; // with nothing offered: the server offers only an older build
    bool throwOnCheck = false;
    bool downloadSucceeds = true;
    // The callback passed in by the screen, kept so that the test can report progress itself. It
    // is empty until the download starts, so waiting for it to be set means waiting for the
    // download to begin.
    UpdateActions::Progress progress;
    bool releaseDownload = false;
    bool downloadEnded = false; // set as the download hands back its answer
    int restarts = 0;

    // Static with an explicit pointer, so the pointer is copied into the coroutine frame and does
    // not depend on the lambda that made the call. The FakeUpdater itself must outlive the running
    // task.
    static QCoro::Task<OfferedUpdate> check(FakeUpdater *self)
    {
        // Suspends at least once, so startUpdate returns before the answer is known and the test
        // can see the screen in its downloading state.
        co_await async::delay(1ms);
        // The message has two lines on purpose: forcedUpdateFailures expects the screen to show
        // just the first.
        if (self->throwOnCheck)
            throw std::runtime_error("manifest unreadable\nat line 3");
        co_return OfferedUpdate{self->offered, self->olderOnly};
    }
    static QCoro::Task<bool> download(FakeUpdater *self, QString, UpdateActions::Progress progress)
    {
        self->progress = std::move(progress);
        // Holds the download open, looking again every millisecond, until the test releases it.
        while (!self->releaseDownload)
            co_await async::delay(1ms);
        self->downloadEnded = true;
        co_return self->downloadSucceeds;
    }
    // The callbacks capture this, so the object must stay in place and live longer than the
    // screen. The tests declare the updater before the screen for that reason.
    UpdateActions actions()
    {
        return UpdateActions{[this] { return check(this); },
                             [this](QString v, UpdateActions::Progress p) { return download(this, std::move(v), std::move(p)); },
                             [this] { ++restarts; }};
    }
};

} // namespace

class TestPreAppScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splashShowsItsMessage()
    {
        SplashScreen plain;
        QCOMPARE(textOf(plain, "splashTitle"), QStringLiteral("Tolvex"));
        QCOMPARE(textOf(plain, "splashTagline"), QStringLiteral("भारत का सबसे आसान बिलिंग ऐप"));
        QCOMPARE(textOf(plain, "splashMessage"), QStringLiteral("Loading..."));
        QVERIFY(plain.findChild<QWidget *>(QStringLiteral("progressIndicator")));
        SplashScreen starting(QStringLiteral("Starting..."));
        QCOMPARE(textOf(starting, "splashMessage"), QStringLiteral("Starting..."));
        screenshots(starting, QStringLiteral("splash"));
    }

    void splashErrorMode()
    {
        // Error mode with neither a text nor a retry callback: a default text is shown, and there
        // is no button, since it would have nothing to call. The progress indicator is gone
        // because nothing is loading.
        SplashScreen bare(SplashScreen::Options{std::nullopt, true, std::nullopt, {}});
        QCOMPARE(textOf(bare, "splashError"), QStringLiteral("Failed to load app"));
        QVERIFY(!bare.findChild<QPushButton *>());
        QVERIFY(!bare.findChild<QWidget *>(QStringLiteral("progressIndicator")));

        int retries = 0;
        SplashScreen failed(SplashScreen::Options{std::nullopt, true, QStringLiteral("Failed to start app: disk full"),
                                                  [&] { ++retries; }});
        QCOMPARE(textOf(failed, "splashError"), QStringLiteral("Failed to start app: disk full"));
        auto *retry = failed.findChild<QPushButton *>(QStringLiteral("splashRetry"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Retry"));
        retry->click();
        QCOMPARE(retries, 1);
        screenshots(failed, QStringLiteral("splash-error"));
    }

    void maintenanceOffersTryAgain()
    {
        int retries = 0;
        MaintenanceScreen screen([&] { ++retries; });
        QCOMPARE(textOf(screen, "maintenanceTitle"), QStringLiteral("Under Maintenance"));
        QCOMPARE(textOf(screen, "maintenanceMessage"),
                 QStringLiteral("We are improving your experience.\nPlease try again in a few minutes."));
        auto *retry = screen.findChild<QPushButton *>(QStringLiteral("maintenanceRetry"));
        QCOMPARE(retry->text(), QStringLiteral("Try Again"));
        retry->click();
        QCOMPARE(retries, 1);
        screenshots(screen, QStringLiteral("maintenance"));
    }

    void forcedUpdateWithNothingOffered()
    {
        // Created without update actions, so pressing the button has to end in the failure text,
        // with the button back for another try.
        ForceUpdateScreen screen(QStringLiteral("1.2.0"), QStringLiteral("1.4.0"));
        QCOMPARE(textOf(screen, "forceUpdateTitle"), QStringLiteral("Update Required"));
        QCOMPARE(textOf(screen, "forceUpdateMessage"),
                 QStringLiteral("A new version (1.4.0) is available.\nYour version (1.2.0) is no longer supported.\n"
                                "Please update to continue."));
        screenshots(screen, QStringLiteral("force-update"));
        auto *button = screen.findChild<QPushButton *>(QStringLiteral("forceUpdateButton"));
        QCOMPARE(button->text(), QStringLiteral("Update Now"));
        button->click();
        QTRY_VERIFY(!screen.isDownloading());
        QCOMPARE(textOf(screen, "forceUpdateError"), QStringLiteral("Update failed. Please try again."));
        QVERIFY(shown(screen, "forceUpdateButton"));
        screenshots(screen, QStringLiteral("force-update-failed"));
    }

    void forcedUpdateDownloadsWithProgressThenAsksForRestart()
    {
        FakeUpdater updater;
        updater.offered = QStringLiteral("1.4.0");
        ForceUpdateScreen screen(QStringLiteral("1.2.0"), QStringLiteral("1.4.0"), updater.actions());
        screen.startUpdate();
        // The check is still suspended in its delay at this point, so the state before an answer
        // can be examined without a race.
        QVERIFY(screen.isDownloading());
        QVERIFY(!shown(screen, "forceUpdateButton"));
        QCOMPARE(textOf(screen, "forceUpdateStatus"), QStringLiteral("Preparing download..."));
        QTRY_VERIFY(updater.progress);
        auto *bar = screen.findChild<QProgressBar *>(QStringLiteral("forceUpdateProgress"));
        // A maximum of 0 is how QProgressBar shows a busy indicator without a value.
        QCOMPARE(bar->maximum(), 0); // no value yet
        // A progress of zero does not count as a start, so the status stays at preparing and does
        // not jump to 0%.
        updater.progress(0.0);
        QCOMPARE(textOf(screen, "forceUpdateStatus"), QStringLiteral("Preparing download..."));
        updater.progress(0.426);
        // 0.426 is 42.6 %, cut to 42 and not rounded to 43.
        QCOMPARE(textOf(screen, "forceUpdateStatus"), QStringLiteral("Downloading... 42%"));
        QVERIFY(bar->maximum() > 0);
        screenshots(screen, QStringLiteral("force-update-downloading"));
        updater.releaseDownload = true;
        ui::ModalDialog *dialog = nullptr;
        // The dialog appears only after the download coroutine has noticed the release, so the
        // lookup is repeated until it finds one.
        QTRY_VERIFY((dialog = screen.findChild<ui::ModalDialog *>(QStringLiteral("updateReadyDialog"))));
        QVERIFY(!screen.isDownloading());
        QVERIFY(!screen.error());
        QCOMPARE(textOf(screen, "updateReadyTitle"), QStringLiteral("Update Ready"));
        QVERIFY(textOf(screen, "updateReadyText").startsWith(QStringLiteral("The update has been downloaded.")));
        QVERIFY(dialog->isOpen());
        // Restarting is the only way on: neither Escape nor a tap outside closes it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(dialog->isOpen());
        screenshots(screen, QStringLiteral("force-update-ready"));
        // A finished download does not restart by itself; the count changes only with the click
        // below.
        QCOMPARE(updater.restarts, 0);
        dialog->findChild<QPushButton *>(QStringLiteral("restartNow"))->click();
        QCOMPARE(updater.restarts, 1);
    }

    // Each way the update can end without one ready, as the screen says it; "Update Now" stays.
    void forcedUpdateFailures_data()
    {
        QTest::addColumn<QString>("offered"); // empty: nothing newer offered
        QTest::addColumn<bool>("olderOnly");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("error");
        const QString again = QStringLiteral("Update failed. Please try again.");
        QTest::newRow("download fails") << "1.4.0" << false << false << again;
        QTest::newRow("check throws") << "1.4.0" << false << true << "Update failed: manifest unreadable";
        QTest::newRow("nothing newer offered") << "" << false << false << again;
        QTest::newRow("only an older build offered")
            << "" << true << false
            << "Update failed: the update server offers only an older version than this one, so nothing was installed. "
               "Please try again later.";
    }
    void forcedUpdateFailures()
    {
        QFETCH(QString, offered);
        QFETCH(bool, olderOnly);
        QFETCH(bool, throws);
        QFETCH(QString, error);
        FakeUpdater updater;
        // An empty column leaves the optional unset; assigning it would instead offer a version
        // with an empty name.
        if (!offered.isEmpty())
            updater.offered = offered;
        updater.olderOnly = olderOnly;
        updater.throwOnCheck = throws;
        // Both are set in advance, so a download that is reached fails at once without further
        // steps. Only the first row gets that far, as the others end at the check.
        updater.downloadSucceeds = false;
        updater.releaseDownload = true;
        ForceUpdateScreen screen(QStringLiteral("1.2.0"), QStringLiteral("1.4.0"), updater.actions());
        screen.startUpdate();
        QTRY_VERIFY(!screen.isDownloading());
        QCOMPARE(textOf(screen, "forceUpdateError"), error);
        QVERIFY(shown(screen, "forceUpdateButton"));
        QCOMPARE(updater.restarts, 0);
    }

    void forcedUpdateScreenClosedMidDownload()
    {
        FakeUpdater updater;
        updater.offered = QStringLiteral("1.4.0");
        // Created on the heap so that the test can destroy it while the download is still waiting.
        auto *screen = new ForceUpdateScreen(QStringLiteral("1.2.0"), QStringLiteral("1.4.0"), updater.actions());
        screen->startUpdate();
        QTRY_VERIFY(updater.progress);
        delete screen;
        // The updater still holds the callback of the deleted screen. The callback has to notice
        // that the screen is gone, or this call would use freed memory.
        updater.progress(0.5); // must not touch the closed screen
        updater.releaseDownload = true;
        // Waiting here also protects the test itself: the download coroutine reads the local
        // updater through a pointer, so it must be finished before the updater goes out of scope.
        QTRY_VERIFY(updater.downloadEnded); // whoever waited for it has had the answer
        QCOMPARE(updater.restarts, 0);
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestPreAppScreens)
#include "tst_pre_app_screens.moc"
