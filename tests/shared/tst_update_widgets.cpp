// The update dialog, the update banner and the announcement banner, against the embedded storage
// and the updater's staging files.

#include "backend/embedded_backend.h"
#include "backend/storage/storage_service.h"
#include "core/config/remote_config_state.h"
#include "core/services/windows_update_service.h"
#include "core/utils/json_value.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"
#include "platform/ui/snack_bar.h"
#include "shared/widgets/announcement_banner.h"
#include "shared/widgets/update_banner.h"
#include "core/widgets/download_progress.h"
#include "core/widgets/force_update_screen.h"
#include "shared/widgets/update_dialog.h"
#include "support/account_fixture.h"
#include "support/update_fixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

using namespace tolvex;

namespace {

// The bytes that releases in these tests are signed for and that publishSigned puts in storage. As
// a script it does nothing and exits with 0, so running it changes nothing. The refused row of
// bannerDownload appends a line to it, which is enough to break the match with the signature.
const QByteArray kInstaller = "#!/bin/sh\nexit 0\n";
// Expected after a download from the dialog and from the banner alike, so the two widgets have to
// word it the same.
const QString kDownloaded = QStringLiteral("Update downloaded! It will install when you close the app.");

// Leaves a marker as if silent updates to this build had already been tried the given number of
// times. The version follows from the build: 6 gives "1.6.0". The dismissed flag starts as false,
// so a true one read later was set by the widget under test.
void writeMarker(int build, int attempts)
{
    // QFile does not create missing directories, so without this the open below fails in a fresh
    // environment.
    QDir().mkpath(WindowsUpdateService::updateDir());
    QFile file(WindowsUpdateService::markerPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(jsonValue::toJsonText(docdb::Value(docdb::Map{{QStringLiteral("version"), QStringLiteral("1.%1.0").arg(build)},
                                                             {QStringLiteral("buildNumber"), build},
                                                             {QStringLiteral("silentAttempts"), attempts},
                                                             {QStringLiteral("dialogDismissed"), false}}))
                   .toUtf8());
}

// False covers a missing file, unreadable JSON and a value that is not a map, as well as a flag
// that is not set. Only a true result says something definite, which is how the tests use it.
bool markerDismissed()
{
    QFile file(WindowsUpdateService::markerPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto marker = jsonValue::fromJsonText(QString::fromUtf8(file.readAll()));
    return marker && marker->isMap() && marker->toMap().value(QStringLiteral("dialogDismissed")).toBool();
}

// A widget that was never created counts as not shown, so a negative check passes for a hidden
// widget and for an absent one. isVisible() also needs every ancestor to be shown: call show() on
// the root first, or each positive check fails.
bool shown(const QWidget *root, const char *name)
{
    auto *widget = root->findChild<QWidget *>(QString::fromLatin1(name));
    return widget && widget->isVisible();
}

// Reads the text whether or not the label is visible, so a test that cares about visibility must
// ask shown() as well. A missing label gives a null string, which compares equal to an empty one.
QString textOf(const QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

} // namespace

// Qt Test runs init() before and cleanup() after every test function and every data row, so each
// row starts with fresh storage, preferences and page. The running program counts as 1.5.0, build
// 5: published build 6 is newer, 5 is the same and 4 is older. Most tests publish a release or
// write a marker first, then show a widget, wait for it to settle and look up its parts by object
// name.
class TestUpdateWidgets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The fixture comes first because the preferences file and the hosted program directory lie
    // inside its environment.
    void init()
    {
        m_fixture = std::make_unique<test::AccountFixture>();
        // Repeated for each fixture, although the keys themselves last for the whole run. The
        // updater then accepts what m_keys signs and refuses what any other SigningKeys signs, as
        // dialogDownloadFails relies on.
        m_keys.install();
        m_fixture->scope().install(std::make_unique<Prefs>(m_fixture->env().path(QStringLiteral("prefs.json"))));
        test::hostAsVersion15(m_fixture->env().path(QStringLiteral("opt/tolvex")));
        // This state is static and outlives a test, so an announcement or latest version set by an
        // earlier one would otherwise show up here.
        RemoteConfigState::reset();
        RemoteConfigState::setCurrentVersion(QStringLiteral("1.5.0"));
        m_page = std::make_unique<QWidget>();
        m_page->resize(900, 600);
        m_page->show(); // the dialog opens inside the page's window
    }

    // The order matters: the snack bars are cleared while the page still exists, the page goes
    // before the fixture, and the wait for the watchdog runs while the host override and the
    // environment are still in place.
    void cleanup()
    {
        // The host is looked up through the page, so m_page must hold a widget here. A test that
        // gives its page away has to put another in its place.
        ui::SnackBarHost::of(m_page.get())->clear();
        m_page.reset();
        // The result is kept and verified only at the end. QVERIFY returns from the function on
        // failure, so checking it here would skip the rest of the teardown and spoil the next
        // test.
        const bool watchdogDone = QTest::qWaitFor([] { return !QFile::exists(WindowsUpdateService::watchdogPath()); }, test::kWaitMs);
        WindowsUpdateService::setHostForTesting(std::nullopt);
        RemoteConfigState::reset();
        m_fixture.reset();
        QVERIFY(watchdogDone);
    }

    // The percentage is cut, not rounded: 0.4259 gives 42 where rounding would give 43, and 0.999
    // stays at 99, so 100% appears only for a complete download. Zero has a wording of its own
    // instead of "0%".
    void progressText_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing yet") << 0.0 << "Preparing download...";
        QTest::newRow("part") << 0.4259 << "Downloading... 42%";
        QTest::newRow("almost") << 0.999 << "Downloading... 99%";
        QTest::newRow("all") << 1.0 << "Downloading... 100%";
    }

    void progressText()
    {
        QFETCH(double, fraction);
        QFETCH(QString, text);
        QCOMPARE(downloadProgressText(fraction), text);
    }

    void dialogShowsTheOffer_data()
    {
        QTest::addColumn<bool>("forceUpdate");
        QTest::addColumn<QString>("changelog");
        QTest::newRow("with changelog") << false << "Faster bills";
        QTest::newRow("forced, no changelog") << true << "";
    }

    // The offer is built by hand and nothing is published, since showing it needs neither the
    // server nor a marker.
    void dialogShowsTheOffer()
    {
        QFETCH(bool, forceUpdate);
        QFETCH(QString, changelog);
        AppVersionInfo info;
        info.version = QStringLiteral("1.6.0");
        info.buildNumber = 6;
        info.changelog = changelog;
        info.forceUpdate = forceUpdate;
        // The dialog is a child of the page's window but lives on the stack. It is destroyed when
        // the test returns, before cleanup() deletes the page, and its destructor takes it off the
        // parent's list, so it is not deleted twice.
        UpdateDialog dialog(info, m_page.get());
        dialog.show();
        QCOMPARE(textOf(&dialog, "updateDialogVersion"), QStringLiteral("Version 1.6.0 is available!"));
        QCOMPARE(textOf(&dialog, "updateDialogNote"), QStringLiteral("The automatic update could not complete. Please update manually."));
        QCOMPARE(shown(&dialog, "updateDialogWhatsNew"), !changelog.isEmpty());
        auto *changelogView = dialog.findChild<QTextBrowser *>(QStringLiteral("updateDialogChangelog"));
        // With no changelog, a missing view and an empty one both pass; the heading must be hidden
        // either way.
        QCOMPARE(changelogView ? changelogView->toPlainText() : QString(), changelog);
        if (changelogView)
            QVERIFY(changelogView->height() <= 150);
        QCOMPARE(shown(&dialog, "updateDialogLater"), !forceUpdate);
        QVERIFY(shown(&dialog, "updateDialogUpdateNow"));
        QVERIFY(!shown(&dialog, "updateDialogProgress"));

        // Inside the page's window, no wider than it less its margins.
        QCOMPARE(dialog.parentWidget(), m_page->window());
        // For a window 900 wide the panel has to lie between 16 and 884.
        QVERIFY(dialog.panel()->geometry().left() >= 16);
        QVERIFY(dialog.panel()->geometry().right() <= m_page->window()->width() - 16);
        // Escape or a tap outside puts an offer aside, never a forced one.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.isVisible(), forceUpdate);
        if (forceUpdate) {
            // The panel was just found to start at 16 or further right, so the point (2, 2) is
            // outside it. An offer that is not forced has already been closed by Escape at this
            // point.
            QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(2, 2));
            QVERIFY(dialog.isVisible());
        }
    }

    // Takes the offer from the cached version info, with the silent attempts used up, and follows
    // it from the button to the staged installer.
    void dialogDownloadSucceeds()
    {
        publishSigned(6);
        writeMarker(6, 3);
        const auto offered = async::runSync(WindowsUpdateService::getCachedVersionInfo());
        QVERIFY(offered);
        // Kept on the heap behind a QPointer, which turns null if the dialog is deleted elsewhere;
        // the delete at the end is then harmless. The object has to outlast its closing, because
        // result() is read afterwards.
        QPointer<UpdateDialog> dialog = new UpdateDialog(*offered, m_page.get());
        dialog->show();
        // click() calls the handler directly and the checks below do not wait, so the handler
        // itself must switch to the progress view; leaving that to a later download event would
        // fail here.
        dialog->findChild<QPushButton *>(QStringLiteral("updateDialogUpdateNow"))->click();
        // While it runs, neither action is offered.
        QVERIFY(dialog->isDownloading());
        QVERIFY(!shown(dialog, "updateDialogLater"));
        QVERIFY(!shown(dialog, "updateDialogUpdateNow"));
        QVERIFY(shown(dialog, "updateDialogProgress"));
        QCOMPARE(textOf(dialog, "updateDialogStatus"), downloadProgressText(dialog->progress()));

        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(UpdateDialog::Accepted));
        // The message is looked up on the page's host and not in the dialog, which is already
        // hidden by now.
        auto *snack = ui::SnackBarHost::of(m_page.get())->current();
        QVERIFY(snack);
        QCOMPARE(snack->text(), kDownloaded);
        QCOMPARE(snack->duration(), std::chrono::milliseconds(5000));
        QVERIFY(QFile::exists(WindowsUpdateService::installerPath()));
        delete dialog;
    }

    // The check accepts the published release and so supplies a complete offer. Only then is the
    // signature replaced, so the failure comes from the download. The dialog must stay open with
    // both buttons back, ready for another try.
    void dialogDownloadFails()
    {
        publishSigned(6);
        AppVersionInfo info = async::runSync(WindowsUpdateService::checkForUpdate()).versionInfo.value();
        test::SigningKeys().signRelease(info, kInstaller); // not the deployment's key
        UpdateDialog dialog(info, m_page.get());
        dialog.show();
        // Starts the download without the button, the other way into the same path.
        dialog.startDownload();
        QTRY_VERIFY(!dialog.isDownloading());
        QCOMPARE(textOf(&dialog, "updateDialogError"), QStringLiteral("Download failed. Please try again."));
        QVERIFY(shown(&dialog, "updateDialogError"));
        QVERIFY(shown(&dialog, "updateDialogUpdateNow"));
        QVERIFY(shown(&dialog, "updateDialogLater"));
        QVERIFY(dialog.isVisible());
    }

    // The marker is written first because the dismissal is recorded in it. Nothing is published:
    // putting an offer aside does not need the server.
    void laterMarksTheOfferDismissed()
    {
        writeMarker(6, 3);
        AppVersionInfo info;
        info.version = QStringLiteral("1.6.0");
        info.buildNumber = 6;
        UpdateDialog dialog(info, m_page.get());
        dialog.show();
        dialog.findChild<QPushButton *>(QStringLiteral("updateDialogLater"))->click();
        QVERIFY(!dialog.isVisible());
        QVERIFY(markerDismissed());
    }

    // The limit lies between two and three silent attempts. The published update is a forced one
    // in every row, so even that does not open the dialog before the attempts are used up.
    void checkAndShowOpensOnlyWhenAsked_data()
    {
        QTest::addColumn<int>("attempts"); // -1: no marker
        QTest::addColumn<bool>("opens");
        QTest::newRow("no marker") << -1 << false;
        QTest::newRow("silent attempts left") << 2 << false;
        QTest::newRow("silent attempts used up") << 3 << true;
    }

    void checkAndShowOpensOnlyWhenAsked()
    {
        QFETCH(int, attempts);
        QFETCH(bool, opens);
        publishSigned(6, true);
        if (attempts >= 0)
            writeMarker(6, attempts);
        m_page->show();
        // Held and not run to its end here: when the dialog opens, the check ends only after it is
        // closed, so waiting at this point would never return.
        auto check = UpdateDialog::checkAndShow(m_page.get());
        UpdateDialog *dialog = nullptr;
        if (opens) {
            // The search is repeated on each try, since the dialog appears only after the check
            // has done its asynchronous work. The assignment keeps the pointer for the checks that
            // follow.
            QTRY_VERIFY((dialog = m_page->findChild<UpdateDialog *>()) != nullptr);
            QVERIFY(dialog->isOpen());
            // The marker written by this test has no force flag, so the value must have come from
            // the published release.
            QVERIFY(dialog->versionInfo().forceUpdate);
            QVERIFY(!shown(dialog, "updateDialogLater"));
            dialog->done(UpdateDialog::Accepted); // as a finished download does
        }
        async::runSync(std::move(check)); // ends once the dialog is closed
        if (!opens)
            QVERIFY(!m_page->findChild<UpdateDialog *>());
    }

    void bannerOffersAfterThreeFailures()
    {
        publishSigned(6);
        writeMarker(6, 3);
        // The banner wraps the page and becomes its owner, hence release(): with both owning it,
        // the page would be deleted twice.
        UpdateBanner banner(m_page.release());
        banner.show();
        QTRY_VERIFY(banner.hasDecided());
        QVERIFY(banner.isShowingBanner());
        QVERIFY(shown(&banner, "updateBannerStrip"));
        QCOMPARE(textOf(&banner, "updateBannerText"), QStringLiteral("Update v1.6.0 available — tap to install"));

        banner.findChild<QToolButton *>(QStringLiteral("updateBannerClose"))->click();
        QVERIFY(!shown(&banner, "updateBannerStrip"));
        QVERIFY(markerDismissed());
        // m_page has been null since release(), so this deletes nothing. It gives cleanup() a page
        // to look up the snack bar host with.
        m_page.reset(new QWidget); // the banner owned the page
    }

    void bannerStaysHiddenWhileSilentUpdatesRun()
    {
        publishSigned(6);
        writeMarker(6, 1);
        UpdateBanner banner(new QWidget);
        banner.show();
        // The strip is also hidden before the banner has made up its mind, so without this wait
        // the checks below would pass without testing anything.
        QTRY_VERIFY(banner.hasDecided());
        QVERIFY(!banner.isShowingBanner());
        QVERIFY(!shown(&banner, "updateBannerStrip"));
    }

    // A refusal shows above every page with its reason: one kept from before when the banner is
    // first shown, and a new one the moment it is refused. It stays when a later check finds the
    // program up to date, until the owner closes it: then its record goes, until another comes.
    void bannerShowsARefusedUpdate()
    {
        // Time stands still from here on and moves only where the test advances it.
        ScopedFixedClock clock(Clock::now());
        AppVersionInfo info;
        info.version = QStringLiteral("1.6.0");
        info.buildNumber = 6;
        info.downloadUrl = test::publicUrl(test::kInstallerObject);
        m_keys.signRelease(info, kInstaller);
        // The signature was made with the flag false, so changing it now makes the two disagree.
        // This shows that the force flag is among the things the signature covers.
        info.forceUpdate = true; // after signing
        test::publishManifest(m_fixture->backend().storage(), test::manifestJson(info));
        const QString reason = QStringLiteral("update manifest refused: the release signature does not match the code-signing key");
        const QString shownText = QStringLiteral("Update not installed: ") + reason + QStringLiteral(". This version keeps working.");
        QCOMPARE(async::runSync(WindowsUpdateService::checkForUpdate()).errorMessage, reason);

        // The refusal happened before this banner existed, so it can only come from the record the
        // updater kept.
        auto banner = std::make_unique<UpdateBanner>(new QWidget);
        banner->show();
        QTRY_VERIFY(banner->hasDecided());
        QVERIFY(shown(banner.get(), "updateBannerRefusal"));
        QCOMPARE(textOf(banner.get(), "updateBannerRefusalText"), shownText);
        QVERIFY(!shown(banner.get(), "updateBannerStrip"));

        // Build 5 is the running one, so this check ends as up to date. The refusal on screen must
        // survive that.
        publishSigned(5);
        QCOMPARE(async::runSync(WindowsUpdateService::checkForUpdate()).status, UpdateStatus::upToDate);
        QVERIFY(shown(banner.get(), "updateBannerRefusal"));
        QCOMPARE(textOf(banner.get(), "updateBannerRefusalText"), shownText);

        banner->findChild<QToolButton *>(QStringLiteral("updateBannerRefusalClose"))->click();
        QVERIFY(!shown(banner.get(), "updateBannerRefusal"));
        QVERIFY(!banner->shownRefusal());
        QVERIFY(!WindowsUpdateService::lastRefusal()); // put away for good: a later start shows nothing
        QVERIFY(!QFile::exists(WindowsUpdateService::refusalPath()));
        // With the clock fixed, the new refusal would otherwise fall on the same instant as the
        // one just closed.
        Clock::advance(std::chrono::seconds(1)); // a later check that refuses again
        test::publishManifest(m_fixture->backend().storage(), test::manifestJson(info));
        QVERIFY(async::runSync(WindowsUpdateService::checkForUpdate()).status == UpdateStatus::error);
        QVERIFY(shown(banner.get(), "updateBannerRefusal"));
        banner->findChild<QToolButton *>(QStringLiteral("updateBannerRefusalClose"))->click();

        // A banner shown while nothing is refused shows one as soon as it is.
        banner = std::make_unique<UpdateBanner>(new QWidget);
        banner->show();
        QTRY_VERIFY(banner->hasDecided());
        QVERIFY(!shown(banner.get(), "updateBannerRefusal"));
        // Hands the altered release straight to the download without a check before it. The
        // refusal therefore comes from the installer stage, with a reason of its own, and must be
        // on screen as soon as the call returns.
        QVERIFY(!async::runSync(WindowsUpdateService::downloadAndInstall(info)));
        QVERIFY(shown(banner.get(), "updateBannerRefusal"));
        QVERIFY(banner->shownRefusal()->contains(QStringLiteral("the downloaded installer was refused")));
    }

    void bannerDownload_data()
    {
        QTest::addColumn<bool>("validSignature");
        QTest::newRow("staged") << true;
        QTest::newRow("refused") << false;
    }

    void bannerDownload()
    {
        QFETCH(bool, validSignature);
        test::publishUpdate(m_fixture->backend().storage(), 6, kInstaller, m_keys);
        // Only the installer changes; the signed manifest stays as it was. The check still passes
        // and the banner still offers the update, so the refusal can come only from the download.
        if (!validSignature) // the file at the address is not the one the release signature names
            m_fixture->backend().storage().publish(test::kInstallerObject, kInstaller + "# changed\n",
                                                   QStringLiteral("application/octet-stream"));
        writeMarker(6, 3);
        UpdateBanner banner(new QWidget);
        banner.resize(900, 600);
        banner.show();
        QTRY_VERIFY(banner.isShowingBanner());
        // The whole strip is the button. The close button disappears while the download runs, so
        // the banner cannot be dismissed halfway.
        QTest::mouseClick(banner.findChild<QWidget *>(QStringLiteral("updateBannerStrip")), Qt::LeftButton);
        QVERIFY(banner.isDownloading());
        QVERIFY(shown(&banner, "updateBannerProgress"));
        QVERIFY(!shown(&banner, "updateBannerClose"));
        QTRY_VERIFY(!banner.isDownloading());
        // Success removes the strip and leaves a snack bar. Failure brings the strip and its close
        // button back for another try and shows no snack bar.
        QCOMPARE(banner.isShowingBanner(), !validSignature);
        QCOMPARE(shown(&banner, "updateBannerClose"), !validSignature);
        auto *snack = ui::SnackBarHost::of(&banner)->current();
        QCOMPARE(snack != nullptr, validSignature);
        if (snack)
            QCOMPARE(snack->text(), kDownloaded);
        // This banner is not inside m_page, so cleanup(), which clears only the page's host, would
        // miss it.
        ui::SnackBarHost::of(&banner)->clear();
    }

    // The owner's own "Update Now" on the forced-update screen, against what the server offers:
    // a signed older build is said plainly (nothing installed, trying again at once would find
    // the same); the same build, or an older one nobody signed, as the update failing. Nothing
    // is staged either way, and the button stays.
    void forcedUpdateSaysAnOlderBuildPlainly_data()
    {
        // The running build is 5, so 4 is older and 5 the same. The message about an older version
        // is expected only when that build is also signed.
        QTest::addColumn<int>("offeredBuild");
        QTest::addColumn<bool>("signedRelease");
        QTest::addColumn<QString>("shown");
        const QString again = QStringLiteral("Update failed. Please try again.");
        QTest::newRow("a signed older build") << 4 << true
                                              << "Update failed: the update server offers only an older version than this one, so "
                                                 "nothing was installed. Please try again later.";
        QTest::newRow("an older build nobody signed") << 4 << false << again;
        QTest::newRow("this very build") << 5 << true << again;
    }

    void forcedUpdateSaysAnOlderBuildPlainly()
    {
        QFETCH(int, offeredBuild);
        QFETCH(bool, signedRelease);
        QFETCH(QString, shown);
        AppVersionInfo offered;
        offered.version = QStringLiteral("1.%1.0").arg(offeredBuild);
        offered.buildNumber = offeredBuild;
        offered.downloadUrl = test::publicUrl(test::kInstallerObject);
        // Without this call the manifest goes out with no release signature.
        if (signedRelease)
            m_keys.signRelease(offered, kInstaller);
        test::publishManifest(m_fixture->backend().storage(), test::manifestJson(offered));
        ForceUpdateScreen screen(QStringLiteral("1.5.0"), QStringLiteral("1.6.0"));
        screen.show();
        auto *button = screen.findChild<QPushButton *>(QStringLiteral("forceUpdateButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(screen.isDownloading());
        QTRY_VERIFY(!screen.isDownloading());
        QVERIFY(button->isVisible());
        // Read through findChild directly, because the local variable shown hides the helper of
        // that name.
        QCOMPARE(screen.findChild<QLabel *>(QStringLiteral("forceUpdateError"))->text(), shown);
        QVERIFY(!QFile::exists(WindowsUpdateService::markerPath()));
        QVERIFY(!QFile::exists(WindowsUpdateService::installerPath()));
    }

    // The hash is stored in the preferences and compared on later starts, so its value is pinned
    // here. A changed algorithm would bring back announcements that users had already dismissed.
    void announcementHash()
    {
        QCOMPARE(AnnouncementBanner::announcementHash(QStringLiteral("announcement")), QStringLiteral("891862781"));
    }

    // An announcement of megabytes is shown cut to a banner's length (laying it out whole held
    // the window for half a minute); dismissing it still names the whole text.
    void longAnnouncementIsCut()
    {
        const QString huge = QStringLiteral("Diwali offers ") + QString(5 * 1024 * 1024, QLatin1Char('x'));
        RemoteConfigState::setAnnouncement(huge);
        AnnouncementBanner banner(new QWidget);
        banner.show();
        const QString shownText = textOf(&banner, "announcementStripText");
        // One more than the limit: the cut text plus the ellipsis character, U+2026.
        QCOMPARE(shownText.size(), AnnouncementBanner::kShownChars + 1);
        QVERIFY(shownText.startsWith(QStringLiteral("Diwali offers xxx")) && shownText.endsWith(QChar(0x2026)));
        banner.findChild<QPushButton *>(QStringLiteral("announcementStripButton"))->click();
        QCOMPARE(prefs().getString(QStringLiteral("dismissed_announcement_hash")), AnnouncementBanner::announcementHash(huge));
        // The emoji takes two UTF-16 units and starts one unit before the limit, so a plain cut
        // would leave half of it. It has to go whole, which makes the result one letter shorter.
        const QString emoji = QString(AnnouncementBanner::kShownChars - 1, QLatin1Char('a')) + QStringLiteral("😀 and more");
        QCOMPARE(AnnouncementBanner::shownAnnouncement(emoji), QString(AnnouncementBanner::kShownChars - 1, QLatin1Char('a')) + QChar(0x2026));
        // A flag or a joined family across the cut goes whole, beside Hindi too.
        const QString sale = QStringLiteral("दिवाली ").repeated(70) + QStringLiteral("Sale"); // 494 units
        // Each flag is two code points, or four units. The first ends at 494 + 4 = 498 and stays;
        // the second would run to 502, across the cut, and is dropped whole.
        QCOMPARE(AnnouncementBanner::shownAnnouncement(sale + QStringLiteral("🇮🇳🇮🇳 offers")), sale + QStringLiteral("🇮🇳") + QChar(0x2026));
        // Four emoji and three joiners make 11 units, starting 5 before the limit. Cutting between
        // members would leave a smaller family, so the whole group goes.
        const QString family = QString(AnnouncementBanner::kShownChars - 5, QLatin1Char('a')) + QStringLiteral("👨‍👩‍👧‍👦 offers");
        QCOMPARE(AnnouncementBanner::shownAnnouncement(family), QString(AnnouncementBanner::kShownChars - 5, QLatin1Char('a')) + QChar(0x2026));
    }

    void announcementDismissal_data()
    {
        QTest::addColumn<QString>("announcement");
        QTest::addColumn<QString>("dismissed"); // the text whose hash is stored; empty: none
        QTest::addColumn<bool>("shown");
        QTest::newRow("new") << "Diwali offers" << "" << true;
        QTest::newRow("dismissed") << "Diwali offers" << "Diwali offers" << false;
        QTest::newRow("changed by one character") << "Diwali offers!" << "Diwali offers" << true;
        QTest::newRow("empty") << "" << "" << false;
    }

    void announcementDismissal()
    {
        QFETCH(QString, announcement);
        QFETCH(QString, dismissed);
        QFETCH(bool, shown);
        RemoteConfigState::setAnnouncement(announcement);
        if (!dismissed.isEmpty())
            prefs().setString(QStringLiteral("dismissed_announcement_hash"), AnnouncementBanner::announcementHash(dismissed));
        AnnouncementBanner banner(new QWidget);
        banner.show();
        QCOMPARE(banner.isAnnouncementShown(), shown);
        // The fetched variable hides the helper, so :: is needed to reach it; names in an unnamed
        // namespace can be found from the global scope.
        QCOMPARE(::shown(&banner, "announcementStrip"), shown);
        if (!shown)
            return;
        QCOMPARE(textOf(&banner, "announcementStripText"), announcement);
        banner.findChild<QPushButton *>(QStringLiteral("announcementStripButton"))->click();
        QVERIFY(!::shown(&banner, "announcementStrip"));
        QCOMPARE(prefs().getString(QStringLiteral("dismissed_announcement_hash")), AnnouncementBanner::announcementHash(announcement));
        // A second banner on the same preferences stands for the next start: it has to find the
        // stored hash and stay hidden.
        AnnouncementBanner later(new QWidget);
        later.show();
        QVERIFY(!later.isAnnouncementShown());
    }

    void newerVersionNote_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<int>("dismissedHoursAgo"); // -1: never
        QTest::addColumn<bool>("shown");
        // Versions compare number by number: as plain text "1.10.0" would sort before "1.5.0" and
        // the note would not show.
        QTest::newRow("newer") << "1.10.0" << -1 << true;
        QTest::newRow("same as running") << "1.5.0" << -1 << false;
        QTest::newRow("none published") << "" << -1 << false;
        // This row and the next lie on either side of 24 hours, after which a note put aside comes
        // back.
        QTest::newRow("put aside 23 hours ago") << "1.6.0" << 23 << false;
        QTest::newRow("put aside 25 hours ago") << "1.6.0" << 25 << true;
    }

    void newerVersionNote()
    {
        QFETCH(QString, latest);
        QFETCH(int, dismissedHoursAgo);
        QFETCH(bool, shown);
        // With the clock fixed, the time stored on dismissal can be compared exactly at the end.
        const ScopedFixedClock clock(Timestamp::fromMillis(1'717'200'000'000));
        RemoteConfigState::setLatestVersion(latest);
        // An hour is 3,600,000 ms, so 23 hours puts the dismissal 82,800,000 ms back. For -1
        // nothing is stored, as for a user who never dismissed the note.
        if (dismissedHoursAgo >= 0)
            prefs().setInt(QStringLiteral("dismissed_update_at"), Clock::now().millis() - qint64(dismissedHoursAgo) * 3'600'000);
        AnnouncementBanner banner(new QWidget);
        banner.show();
        QCOMPARE(banner.isNewerVersionShown(), shown);
        QCOMPARE(::shown(&banner, "newerVersionStrip"), shown);
        if (!shown)
            return;
        QCOMPARE(textOf(&banner, "newerVersionStripText"), QStringLiteral("Version %1 available! Update for latest features.").arg(latest));
        banner.findChild<QPushButton *>(QStringLiteral("newerVersionStripButton"))->click();
        QVERIFY(!::shown(&banner, "newerVersionStrip"));
        QCOMPARE(prefs().getInt(QStringLiteral("dismissed_update_at")), std::optional<qint64>(Clock::now().millis()));
    }

    void announcementStandsAboveTheNewerVersionNote()
    {
        RemoteConfigState::setAnnouncement(QStringLiteral("Diwali offers"));
        RemoteConfigState::setLatestVersion(QStringLiteral("2.0.0"));
        AnnouncementBanner banner(new QWidget);
        banner.resize(800, 600);
        banner.show();
        auto *announcement = banner.findChild<QWidget *>(QStringLiteral("announcementStrip"));
        auto *note = banner.findChild<QWidget *>(QStringLiteral("newerVersionStrip"));
        QVERIFY(announcement->isVisible() && note->isVisible());
        QVERIFY(announcement->geometry().bottom() <= note->geometry().top());
        QVERIFY(note->geometry().bottom() <= banner.child()->geometry().top());
    }

    // Runs a banner in an inner scope that has no Prefs and checks that it neither reads the
    // stored dismissal nor writes one.
    void withoutPreferencesNothingIsKept()
    {
        prefs().setString(QStringLiteral("dismissed_announcement_hash"), AnnouncementBanner::announcementHash(QStringLiteral("Diwali offers")));
        RemoteConfigState::setAnnouncement(QStringLiteral("Diwali offers"));
        {
            // Declared before the banner, so the banner is destroyed first and spends its whole
            // life under this scope.
            const state::AppScope withoutPreferences;
            AnnouncementBanner banner(new QWidget);
            banner.show();
            QVERIFY(banner.isAnnouncementShown()); // the stored dismissal is not read
            // Changed before dismissing so that a write would be noticed: dismissing the first
            // text would store the very hash that is already there.
            RemoteConfigState::setAnnouncement(QStringLiteral("Holi offers"));
            banner.dismissAnnouncement();
            QVERIFY(!banner.isAnnouncementShown());
        }
        QCOMPARE(prefs().getString(QStringLiteral("dismissed_announcement_hash")),
                 AnnouncementBanner::announcementHash(QStringLiteral("Diwali offers")));
    }

private:
    // Asks the fixture's scope by name and not whichever scope is current, so it still works
    // beside an inner scope. The pointer is not checked: init() must have installed the Prefs.
    Prefs &prefs() { return *m_fixture->scope().find<Prefs>(); }

    // Publishes a release that the updater accepts; tests that need a refusal alter the release or
    // its installer themselves.
    void publishSigned(int build, bool forceUpdate = false)
    {
        test::publishUpdate(m_fixture->backend().storage(), build, kInstaller, m_keys, forceUpdate);
    }

    test::SigningKeys m_keys;
    std::unique_ptr<test::AccountFixture> m_fixture;
    std::unique_ptr<QWidget> m_page;
};

QTEST_MAIN(TestUpdateWidgets)
#include "tst_update_widgets.moc"
