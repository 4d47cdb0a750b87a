// The callable "sendNotificationToAll": administrators only; one unread copy in every shop's
// inbox, tied to the global log document that records how many it reached.
#include "backend/docdb/server_rights.h"
#include "features/notifications/models/notification_model.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/functions/functions_client.h"
#include "platform/identity/identity_client.h"
#include "support/account_fixture.h"
#include "support/test_database.h"

#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {
const QString kNotifyPassword = QStringLiteral("secret123");
} // namespace

class TestNotificationFunctions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The deployment configuration is shared by the whole process, so the administrator set by the
    // test is taken back to the defaults at the end.
    void cleanupTestCase() { DeploymentConfig::setCurrent(DeploymentConfig{}); }

    // Sends one notice as a shop (refused), twice with broken text as an operator (refused), then
    // properly. The log and the inboxes are read only afterwards, so they also show that the
    // refused attempts left nothing behind.
    void sendToAllReachesEveryShop()
    {
        test::AccountFixture fx;
        DeploymentConfig config;
        // Only boss is an operator by configuration; desk is one solely through the document
        // written below. Both sources must keep an account from being counted as a shop.
        config.superAdminEmails = {QStringLiteral("boss@tolvex.app")};
        DeploymentConfig::setCurrent(config);
        const QString asha = fx.createAccount(QStringLiteral("asha@shop.in"), kNotifyPassword);
        const QString ravi = fx.createAccount(QStringLiteral("ravi@shop.in"), kNotifyPassword, QStringLiteral("Ravi"));
        const QString boss = fx.createAccount(QStringLiteral("boss@tolvex.app"), kNotifyPassword, QStringLiteral("Boss"));
        // An operator of the hosted list, whose account also has a profile (without a shop).
        const QString desk = fx.createAccount(QStringLiteral("desk@tolvex.app"), kNotifyPassword, QStringLiteral("Desk"));
        docdb::DocumentDatabase &db = fx.database();
        {
            // Holds server rights until the closing brace, so the list is written with them while
            // the profiles below are written as the signed-in accounts.
            const backend::docdb::ServerRightsScope server;
            async::runSync(db.doc(QStringLiteral("app_config/super_admins")).set(Map{{"emails", docdb::Array{"boss@tolvex.app", "desk@tolvex.app"}}}));
        }
        // Each account writes its own profile. The operators get a shopName like the others, so
        // having a profile with that field is not enough to be sent a copy.
        for (const QString &uid : {asha, ravi, boss, desk}) {
            test::signInForRules(db, uid);
            async::runSync(db.doc(QStringLiteral("users/") + uid).set(test::registeredProfile(Map{{"shopName", uid}})));
        }
        // The profiles must have been delivered before the sign-out and before the function looks
        // for recipients.
        async::runSync(db.waitForPendingWrites());
        test::signOutForRules(db);
        const NotificationModel notice({.title = QStringLiteral("Diwali offers"),
                                        .body = QStringLiteral("New themes"),
                                        .type = NotificationType::announcement,
                                        .sentBy = QStringLiteral("boss@tolvex.app"),
                                        .data = Map{{"route", "/settings/theme"}}});

        // A shop may not send to everybody.
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"), kNotifyPassword));
        // Announced before the call that logs it. Qt Test also fails the test if the message does
        // not come, so the log line is itself checked.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to send to all users"));
        QVERIFY_THROWS_EXCEPTION(functions::FunctionsError, async::runSync(NotificationFirestoreService::sendToAllUsers(notice)));
        async::runSync(fx.identity().signOut());

        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("boss@tolvex.app"), kNotifyPassword));
        // Half a character (an emoji cut in two) is refused by name before anything is written,
        // not as the function's own failure.
        const QString half = QString(QChar(0xD83E));
        // The lone high surrogate is tried once in the title and once in the body, so each field
        // has to be checked.
        for (const NotificationModel &halfAnEmoji :
             {NotificationModel({.title = QStringLiteral("Diwali offers ") + half, .body = QStringLiteral("New themes")}),
              NotificationModel({.title = QStringLiteral("Diwali offers"), .body = QStringLiteral("New themes ") + half})}) {
            // Stands inside the loop because one announcement covers one message.
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to send to all users"));
            try {
                async::runSync(NotificationFirestoreService::sendToAllUsers(halfAnEmoji));
                QFAIL(qPrintable(QStringLiteral("half a character was sent: ") + halfAnEmoji.title() + QStringLiteral(" / ") + halfAnEmoji.body()));
            } catch (const functions::FunctionsError &e) {
                // The code blames the argument, and the text has to say what is wrong with it.
                QCOMPARE(e.code(), QStringLiteral("invalid-argument"));
                QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("half a character")), e.what());
            }
        }
        // Four accounts less the two operators leaves asha and ravi, hence 2.
        QCOMPARE(async::runSync(NotificationFirestoreService::sendToAllUsers(notice)), 2);

        // The log and other accounts' inboxes are read next, so the database rules now see the
        // operator.
        test::signInForRules(db, QStringLiteral("boss"), QStringLiteral("boss@tolvex.app"), true);
        const auto log = async::runSync(db.collection(QStringLiteral("notifications")).get());
        // Four attempts were made but only the last may leave a log document.
        QCOMPARE(log.size(), std::size_t(1));
        QCOMPARE(log.docs().front().get("recipientCount"), Value(2));
        QCOMPARE(log.docs().front().get("targetType"), Value("all"));
        // The operators' own accounts are no shops: they get no copy, and are not counted.
        for (const QString &uid : {boss, desk})
            QCOMPARE(async::runSync(db.collection(NotificationFirestoreService::inboxPath(uid)).count()), 0);
        for (const QString &uid : {asha, ravi}) {
            const auto inbox = async::runSync(db.collection(NotificationFirestoreService::inboxPath(uid)).get());
            QCOMPARE(inbox.size(), std::size_t(1));
            const NotificationModel copy = NotificationModel::fromFirestore(inbox.docs().front());
            QCOMPARE(copy.title(), QStringLiteral("Diwali offers"));
            QCOMPARE(copy.type(), NotificationType::announcement);
            QVERIFY(!copy.read());
            QCOMPARE(copy.data()->value("route"), Value("/settings/theme"));
            // Each copy carries the id of the one log document, which links it to the recorded
            // send.
            QCOMPARE(inbox.docs().front().get("globalNotificationId"), Value(log.docs().front().id()));
        }
    }
};

// Runs on a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestNotificationFunctions)
#include "tst_notification_functions.moc"
