// The sign-out dialog: its check for unsynced changes before it opens, its answers, and "Sync
// First", against a signed-in session on the embedded services.
#include "core/services/offline_storage_service.h"
#include "core/services/write_retry_queue.h"
#include "core/utils/json_value.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/prefs/prefs.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "shared/widgets/logout_dialog.h"

#include "features/auth/session_fixture.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

using namespace tolvex;
using namespace std::chrono_literals;
using docdb::Map;

namespace {

// Stored as the profile before the session signs in, so the session loads a shop whose set-up is
// already complete.
const Map kShop{{"shopName", "Asha Stores"}, {"ownerName", "Asha"}, {"isShopSetupComplete", true}};

// A signed-in shop, its store and retry queue open, and a window standing for the calling screen.
struct LogoutFixture {
    // Members go in reverse order of declaration: the screen, with any dialog parented to it, is
    // destroyed while the session and its scope still exist.
    test::SessionFixture session;
    QString uid;
    QWidget screen;

    explicit LogoutFixture(LogoutDialogTimings timings = {})
    {
        // The waits go into the scope before a dialog opens, because showLogoutDialog() is handed
        // that same scope and no timings of its own.
        session.scope().install(std::make_unique<LogoutDialogTimings>(timings));
        uid = session.accounts().createAccount(test::kEmail, test::kPassword);
        // This first sign-in, straight at the identity client, serves to write the profile under
        // the account's own uid. The sign-out after it lets the session's own sign-in below start
        // from nobody signed in.
        async::runSync(session.identity().signInWithEmailAndPassword(test::kEmail, test::kPassword));
        async::runSync(session.db().doc(QStringLiteral("users/") + uid).set(test::registeredProfile(kShop)));
        async::runSync(session.identity().signOut());
        // A QVERIFY would merely leave the constructor and let the test run on with a half-built
        // fixture, so a failed sign-in ends the whole program instead.
        if (!session.settle() || !session.run(session.session().signIn(test::kEmail, test::kPassword))
            || !QTest::qWaitFor([&] { return session.state().isLoggedIn; }, test::kWaitMs))
            qFatal("not signed in");
        // Storage opens before the queue, since the queued writes are kept in the prefs that
        // OfflineStorageService hands out.
        async::runSync(OfflineStorageService::initialize());
        async::runSync(WriteRetryQueue::initialize());
        screen.resize(800, 600);
        screen.show();
    }

    // `count` writes waiting in the retry queue (tried just now, so none is replayed yet).
    void queueWrites(int count)
    {
        // The stored list is replaced, not extended: a count of 3 leaves exactly b0, b1 and b2,
        // whatever was queued before.
        docdb::Array entries;
        for (int i = 0; i < count; ++i) {
            const QueuedWrite write{QStringLiteral("users/") + uid + QStringLiteral("/bills"), QStringLiteral("b%1").arg(i),
                                    WriteOperation::set, Map{{QStringLiteral("total"), 10}}, 0, Clock::now()};
            entries.emplace_back(write.toJson());
        }
        OfflineStorageService::prefs()->setString(WriteRetryQueue::storageKey, jsonValue::toJsonText(docdb::Value(std::move(entries))));
        // Shows that the queue reads back what was put into the prefs behind its back. A mismatch
        // returns from this helper alone, so the calling test goes on, already marked as failed.
        QCOMPARE_EQ(WriteRetryQueue::pendingCount(), count);
    }

    // A write that the database holds back from the upstream.
    void pendingDatabaseWrite()
    {
        // The network goes off first. The set still completes here because the database accepts it
        // locally, and it stays pending until a test calls enableNetwork().
        async::runSync(session.db().disableNetwork());
        async::runSync(session.db().doc(QStringLiteral("users/") + uid + QStringLiteral("/expenses/e1")).set(Map{{"amount", 50}}));
    }

    // The action captures the fixture itself, so the fixture must outlive the dialog task that
    // holds the action.
    SignOutAction signOut()
    {
        return [this] { return session.session().signOut(); };
    }
    // A QCoro task starts running at the call, so the check for unsynced changes is under way when
    // this returns. The test keeps the task, answers the dialog and then runs the task to its end.
    QCoro::Task<> open() { return showLogoutDialog(&screen, session.scope(), signOut()); }

    LogoutDialog *dialog()
    {
        // Null when no dialog showed within the wait; the caller's checks then fail.
        LogoutDialog *found = nullptr;
        // qWaitFor() turns the event loop, which the running task needs to get as far as the
        // dialog. A child that exists but is hidden does not count.
        if (!QTest::qWaitFor([&] { return (found = screen.findChild<LogoutDialog *>()) && found->isVisible(); }, test::kWaitMs))
            return nullptr;
        return found;
    }

    QString snackText()
    {
        // No bar gives an empty text, so a comparison made too early fails or is retried instead
        // of reading through a null pointer.
        auto *bar = ui::SnackBarHost::of(&screen)->current();
        return bar ? bar->text() : QString();
    }
    bool signedIn() { return session.state().isLoggedIn; }
};

} // namespace

// The usual course of a test: open() starts the task, dialog() waits for the window, a click or
// key answers it, and runSync() on the task waits for what the answer sets off. The session's
// state is checked after that, not straight after the click.
class TestLogoutDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nothingPendingSignsOutWithoutAWarning()
    {
        LogoutFixture f;
        auto task = f.open();
        LogoutDialog *dialog = f.dialog();
        QVERIFY(dialog);
        QVERIFY(!dialog->showsWarning());
        // The accessor and the widget tree are both asked: the button must not have been built at
        // all, rather than built and hidden.
        QVERIFY(!dialog->syncFirstButton());
        QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("logoutSyncFirst")));
        QCOMPARE(dialog->findChild<ui::IconLabel *>(QStringLiteral("logoutDialogIcon"))->icon(), ui::Icon::logout);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("logoutDialogTitle"))->text(), QStringLiteral("Sign Out"));
        // The embedded backend keeps the shop's records in this computer's data folder, and
        // signing out leaves them there: nothing says they are cleared or kept elsewhere.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("logoutDialogText"))->text(),
                 QStringLiteral("Signing out keeps your shop's records on this computer."));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("logoutDialogNote"))->text(),
                 QStringLiteral("Your data stays on this computer and will be available when you sign back in."));
        QCOMPARE(dialog->signOutButton()->text(), QStringLiteral("Sign Out"));
        dialog->signOutButton()->click();
        // The click merely answers the dialog; the sign-out is finished when the task ends. Both
        // the session state and the identity client must then have let go of the user.
        async::runSync(std::move(task));
        QVERIFY(!f.signedIn());
        QVERIFY(!f.session.identity().currentUser());
    }

    // With the records in the hosted database, the computer holds only a cache of them.
    void hostedRecordsAreSaidToBeInTheCloud()
    {
        // Kept as a copy because the setting is shared by the whole process and has to be put back
        // for the tests that follow.
        const DeploymentConfig embedded = DeploymentConfig::current();
        DeploymentConfig hosted = embedded;
        hosted.databaseUrl = QStringLiteral("https://firestore.tolvex.invalid");
        DeploymentConfig::setCurrent(hosted);
        // A failed QCOMPARE returns early, and the guard restores the embedded setting on that
        // path too.
        const auto restore = qScopeGuard([&] { DeploymentConfig::setCurrent(embedded); });
        // Built directly, without session or task, as the texts alone matter here. The hosted
        // setting has to be current before this line.
        LogoutDialog dialog(false, 0, nullptr);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("logoutDialogText"))->text(),
                 QStringLiteral("Signing out will clear all locally cached data from this device."));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("logoutDialogNote"))->text(),
                 QStringLiteral("Your data is safely stored in the cloud and will be available when you sign back in."));
    }

    void queuedWritesAreNamed_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<QString>("text");
        const QString advice = QStringLiteral(" Please connect to the internet and wait for sync to complete before logging out.");
        // Two rows for the two wordings: 3 gives "changes" and 1 gives the singular "change", with
        // the same advice after both.
        QTest::newRow("three") << 3 << QStringLiteral("You have 3 unsynced changes!") + advice;
        QTest::newRow("one") << 1 << QStringLiteral("You have 1 unsynced change!") + advice;
    }

    void queuedWritesAreNamed()
    {
        QFETCH(int, queued);
        QFETCH(QString, text);
        LogoutFixture f;
        // Queued before open(), because the dialog's warning is settled by the check that runs
        // ahead of it.
        f.queueWrites(queued);
        auto task = f.open();
        LogoutDialog *dialog = f.dialog();
        QVERIFY(dialog);
        QVERIFY(dialog->showsWarning());
        QCOMPARE(dialog->warningText(), text);
        QCOMPARE(dialog->findChild<ui::IconLabel *>(QStringLiteral("logoutDialogIcon"))->icon(), ui::Icon::warning);
        QVERIFY(dialog->cancelButton()->isVisible());
        QVERIFY(dialog->syncFirstButton() && dialog->syncFirstButton()->isVisible());
        QVERIFY(dialog->signOutButton()->isVisible());
        dialog->cancelButton()->click();
        async::runSync(std::move(task));
        QVERIFY(f.signedIn());
    }

    void heldDatabaseWritesCountAsUnsyncedData()
    {
        LogoutFixture f;
        f.pendingDatabaseWrite();
        QElapsedTimer clock;
        // Started before open(), since the task begins its check inside that call and a later
        // start would measure too little.
        clock.start();
        auto task = f.open();
        QVERIFY(!f.screen.findChild<LogoutDialog *>()); // not before the check has run
        LogoutDialog *dialog = f.dialog();
        QVERIFY(dialog);
        // The bound is 10 ms under the 200 ms wait, which leaves room for a timer that fires
        // slightly early.
        QVERIFY(clock.elapsed() >= 190); // the 200 ms wait ran out
        // The retry queue is empty here, so the warning carries no number, unlike the one for
        // queued writes.
        QCOMPARE(dialog->warningText(),
                 QStringLiteral("You have unsynced data! Please connect to the internet and wait for sync to complete before logging out."));
        QVERIFY(dialog->syncFirstButton());
        // Escape (or a tap outside) signs nobody out.
        QTest::keyClick(dialog, Qt::Key_Escape);
        async::runSync(std::move(task));
        QVERIFY(f.signedIn());
    }

    void syncFirstWaitsAndNeverSignsOut()
    {
        LogoutDialogTimings timings;
        // Long enough that the network coming back ends the wait, not the timeout, yet well under
        // the default of 30 s if the test should fail.
        timings.syncWait = 5s;
        LogoutFixture f(timings);
        f.pendingDatabaseWrite();
        auto task = f.open();
        LogoutDialog *dialog = f.dialog();
        QVERIFY(dialog && dialog->syncFirstButton());
        dialog->syncFirstButton()->click();
        // The network is still off at this point, so the write cannot drain and the progress bar
        // stays up to be examined.
        QTRY_COMPARE(f.snackText(), QStringLiteral("Syncing data... Please wait."));
        auto *syncing = ui::SnackBarHost::of(&f.screen)->current();
        QCOMPARE(syncing->duration(), std::chrono::milliseconds(10s));
        QVERIFY(syncing->findChild<ui::Spinner *>());
        // The answered dialog may be deleted already or just hidden while its deletion is due;
        // either will do.
        QVERIFY(!f.screen.findChild<LogoutDialog *>() || !f.screen.findChild<LogoutDialog *>()->isVisible());

        async::runSync(f.session.db().enableNetwork());
        // With the network on, the held write goes out, the wait ends and the task replaces the
        // progress bar with the result. The user stays signed in and has to ask for the sign-out
        // again.
        async::runSync(std::move(task));
        QCOMPARE(f.snackText(), QStringLiteral("Data synced! You can now safely sign out."));
        QCOMPARE(ui::SnackBarHost::of(&f.screen)->current()->duration(), std::chrono::milliseconds(3s));
        QVERIFY(f.signedIn());
    }

    void syncFirstReportsAWaitThatRunsOut()
    {
        LogoutDialogTimings timings;
        // The network stays off through the whole wait, so 100 ms is certain to run out and the
        // test stays quick.
        timings.syncWait = 100ms;
        LogoutFixture f(timings);
        f.pendingDatabaseWrite();
        auto task = f.open();
        LogoutDialog *dialog = f.dialog();
        QVERIFY(dialog);
        dialog->syncFirstButton()->click();
        async::runSync(std::move(task));
        QCOMPARE(f.snackText(), QStringLiteral("Sync failed. Check your internet connection."));
        QCOMPARE(ui::SnackBarHost::of(&f.screen)->current()->duration(), std::chrono::milliseconds(4s));
        QVERIFY(f.signedIn());
        // A non-empty retry queue is not emptied by "Sync First": the next opening warns again.
        async::runSync(f.session.db().enableNetwork());
        f.queueWrites(2);
        auto again = f.open();
        LogoutDialog *next = f.dialog();
        QVERIFY(next && next != dialog);
        // The queue's count leads the text, so this warning can be told from the uncounted one for
        // held database writes.
        QVERIFY(next->warningText().startsWith(QStringLiteral("You have 2 unsynced changes!")));
        next->reject();
        async::runSync(std::move(again));
    }

    // Inside the window at phone width: centred, within the margins, every button whole, rounded,
    // over a dimmed backdrop; a tap on the backdrop answers like "Cancel".
    void sitsInsideAPhoneWidthWindow()
    {
        LogoutFixture f;
        f.screen.resize(400, 720);
        f.queueWrites(2);
        auto task = f.open();
        LogoutDialog *dialog = f.dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), &f.screen);
        QCOMPARE(dialog->geometry(), f.screen.rect());
        const QRect panel = dialog->panel()->geometry();
        // QRect::right() is left + width - 1. A panel 368 wide that starts at 16 ends at 383,
        // within the limit of 384.
        QVERIFY2(panel.left() >= 16 && panel.right() <= 400 - 16, qPrintable(QStringLiteral("%1").arg(panel.width())));
        QCOMPARE(panel.center().x(), f.screen.rect().center().x());
        for (QPushButton *button : {dialog->cancelButton(), dialog->syncFirstButton(), dialog->signOutButton()}) {
            // The button's corner is mapped into the panel's coordinates because its own geometry
            // is relative to its direct parent, which need not be the panel.
            const QRect inPanel(button->mapTo(dialog->panel(), QPoint(0, 0)), button->size());
            QVERIFY2(dialog->panel()->rect().contains(inPanel), qPrintable(button->text()));
            // Narrower than its size hint, a button would cut off its label.
            QVERIFY(button->width() >= button->sizeHint().width());
        }
        QVERIFY(dialog->panel()->styleSheet().contains(QStringLiteral("border-radius: 16px")));
        // grab() renders the dialog without the screen beneath it, so the backdrop keeps its
        // alpha: 138 of 255, about 54 % black. The point lies in the corner, outside the panel's
        // 16 px margin.
        QCOMPARE(dialog->grab().toImage().pixelColor(2, 2), QColor(0, 0, 0, 138));
        test::saveScreenshot(dialog, QStringLiteral("logout-dialog-400"));
        f.screen.resize(1280, 800);
        // The dialog must follow its parent's new size, and the panel stops growing at 440 instead
        // of filling 1280. The layout may need a turn of the event loop, hence the retry.
        QTRY_COMPARE(dialog->panel()->width(), 440);
        test::saveScreenshot(dialog, QStringLiteral("logout-dialog-1280"));

        // The dialog may be deleted while the task finishes. The guarded pointer then turns null,
        // which counts as closed.
        QPointer<LogoutDialog> tapped(dialog);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
        async::runSync(std::move(task));
        QVERIFY(!tapped || !tapped->isOpen());
        QVERIFY(f.signedIn());
    }

    void aScreenGoneBeforeTheDialogOpensStopsIt()
    {
        LogoutFixture f;
        f.pendingDatabaseWrite();
        // The caller is a child widget of its own, so it can be deleted while the fixture's screen
        // remains to be searched for a stray dialog.
        auto *screen = new QWidget(&f.screen);
        auto task = showLogoutDialog(screen, f.session.scope(), f.signOut());
        // The held write keeps the task waiting in its check, so the screen disappears in the
        // middle of it. The task must still end by itself, without a dialog and without calling
        // the sign-out.
        delete screen;
        async::runSync(std::move(task));
        QVERIFY(!f.screen.findChild<LogoutDialog *>());
        QVERIFY(f.signedIn());
    }

    void waitsAreShortThenLong()
    {
        // Other tests lean on these defaults: heldDatabaseWritesCountAsUnsyncedData() measures the
        // 200 ms check.
        QCOMPARE(LogoutDialogTimings{}.pendingCheck, std::chrono::milliseconds(200));
        QCOMPARE(LogoutDialogTimings{}.syncWait, std::chrono::milliseconds(30s));
    }
};

QTEST_MAIN(TestLogoutDialog)
#include "tst_logout_dialog.moc"
