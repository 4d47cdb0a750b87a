/*
 * Takes the satisfaction survey from its eligibility check to the stored answer, against a test
 * database and a bare window. A test starts the showIfEligible() task with an account creation
 * time, looks for an open dialog among the window's children, presses a button and runs the task
 * to its end. The answer document links one opening to the next: a skip leaves it absent, while a
 * submission writes it and so blocks the following offer. Fixture and window are built anew before
 * each test and each data row.
 */
#include "shared/widgets/nps_survey_dialog.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/ui/chips.h"
#include "support/telemetry_fixture.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QPushButton>
#include <QtTest>

using namespace tolvex;
using namespace std::chrono_literals;
using docdb::Map;

namespace {

const QString kNpsUid = QStringLiteral("shop-a");
// The path holds the same uid as kNpsUid; the two have to change together, or the tests would look
// at another shop's answer.
const QString kAnswer = QStringLiteral("users/shop-a/surveys/nps");

// The survey open over the window (a closed one may wait for its deletion).
NpsSurveyDialog *openDialog(QWidget *window)
{
    for (NpsSurveyDialog *dialog : window->findChildren<NpsSurveyDialog *>()) {
        if (dialog->isOpen())
            return dialog;
    }
    return nullptr;
}

} // namespace

// The satisfaction survey: when it is offered, what it stores, and its controls.
class TestNpsSurveyDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_f = std::make_unique<test::TelemetryFixture>();
        m_f->signIn(kNpsUid);
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 640);
        m_window->show();
    }
    void cleanup()
    {
        // The window goes first, and any survey in it, while the fixture and its database still
        // exist.
        m_window.reset();
        m_f.reset();
    }

    void eligibility_data()
    {
        QTest::addColumn<int>("accountAgeMinutes");
        QTest::addColumn<int>("answeredDaysAgo"); // -1: never answered
        QTest::addColumn<bool>("offered");
        const int day = 24 * 60;
        // Ages are in minutes so that a row can sit just under the limit: 7 days are 10080
        // minutes, less 60 gives 10020, which is 6 days 23 hours.
        QTest::newRow("6 days 23 hours old") << 7 * day - 60 << -1 << false;
        QTest::newRow("7 days old") << 7 * day << -1 << true;
        // At 400 days the account's age is no obstacle, so the age of the answer alone decides: 89
        // days refuses, 90 offers.
        QTest::newRow("answered 89 days ago") << 400 * day << 89 << false;
        QTest::newRow("answered 90 days ago") << 400 * day << 90 << true;
    }

    void eligibility()
    {
        QFETCH(int, accountAgeMinutes);
        QFETCH(int, answeredDaysAgo);
        QFETCH(bool, offered);
        // A value of -1 leaves the document absent, which is how a shop that never answered looks.
        if (answeredDaysAgo >= 0) {
            const Map answer{{"score", 9}, {"lastCompletedAt", Clock::now().addSecs(-std::int64_t(answeredDaysAgo) * 86400)}};
            async::runSync(m_f->db().doc(kAnswer).set(answer));
        }
        // Time that passes before the check makes the account older, not younger, so the row
        // exactly on the 7 day limit still gets its offer.
        auto task = NpsSurveyDialog::showIfEligible(m_window.get(), Clock::now().addSecs(-accountAgeMinutes * 60LL), kNpsUid);
        // Offered, the task waits for the answer; not offered, it ends without showing anything.
        QTRY_VERIFY(task.isReady() || openDialog(m_window.get()));
        NpsSurveyDialog *dialog = openDialog(m_window.get());
        QCOMPARE(dialog != nullptr, offered);
        // An offered survey has to be answered, or the task below would wait without end.
        if (dialog)
            dialog->findChild<QPushButton *>(QStringLiteral("npsSkip"))->click();
        async::runSync(std::move(task));
    }

    void skipStoresNothingAndSubmitStoresTheScore()
    {
        const Timestamp created = Clock::now().addSecs(-30LL * 86400);
        auto first = NpsSurveyDialog::showIfEligible(m_window.get(), created, kNpsUid);
        QTRY_VERIFY(openDialog(m_window.get()));
        openDialog(m_window.get())->findChild<QPushButton *>(QStringLiteral("npsSkip"))->click();
        async::runSync(std::move(first));
        QVERIFY(!m_f->read(kAnswer));

        // Skipped: offered again at the next opening.
        auto second = NpsSurveyDialog::showIfEligible(m_window.get(), created, kNpsUid);
        QTRY_VERIFY(openDialog(m_window.get()));
        NpsSurveyDialog *dialog = openDialog(m_window.get());
        auto *submit = dialog->findChild<QPushButton *>(QStringLiteral("npsSubmit"));
        auto *eight = dialog->findChild<ui::ChoiceChip *>(QStringLiteral("npsScore8"));
        auto *ten = dialog->findChild<ui::ChoiceChip *>(QStringLiteral("npsScore10"));
        // Submitting is possible exactly while a score is selected: the steps below select 8,
        // deselect it, select it again and then move to 10, which unchecks 8.
        QVERIFY(!submit->isEnabled());
        eight->click();
        QVERIFY(submit->isEnabled());
        eight->click(); // deselected: no score
        QVERIFY(!submit->isEnabled());
        eight->click();
        ten->click();
        QVERIFY(!eight->isChecked());
        QCOMPARE(dialog->selectedScore(), 10);
        test::saveScreenshot(m_window.get(), QStringLiteral("nps_survey_dialog"));
        submit->click();
        async::runSync(std::move(second));
        // Retried, because the answer may reach the database a little after the task has ended.
        QTRY_VERIFY(m_f->read(kAnswer).has_value());
        const Map answer = *m_f->read(kAnswer);
        QCOMPARE(answer.value(QStringLiteral("score")), docdb::Value(10));
        QVERIFY(answer.value(QStringLiteral("lastCompletedAt")).isTimestamp());

        // Answered just now: not offered again.
        auto third = NpsSurveyDialog::showIfEligible(m_window.get(), created, kNpsUid);
        QTRY_VERIFY(third.isReady() || openDialog(m_window.get()));
        QVERIFY(!openDialog(m_window.get()));
        async::runSync(std::move(third));
    }

    void aFailedCheckShowsNothing()
    {
        // The uid passed on stays shop-a and the account is 30 days old, so the survey would be
        // due; the refused read is what keeps it away.
        m_f->signIn(QStringLiteral("someone-else")); // the rules refuse another shop's answer
        auto task = NpsSurveyDialog::showIfEligible(m_window.get(), Clock::now().addSecs(-30LL * 86400), kNpsUid);
        async::runSync(std::move(task));
        QVERIFY(!openDialog(m_window.get()));
    }

private:
    std::unique_ptr<test::TelemetryFixture> m_f;
    std::unique_ptr<QWidget> m_window;
};

QTEST_MAIN(TestNpsSurveyDialog)
#include "tst_nps_survey_dialog.moc"
