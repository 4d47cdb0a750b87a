/*
 * Drives the storage client through uploads, address lookups, downloads and deletes, and checks
 * the error codes of refused calls. Each test starts with a new SignedIn, which creates an account
 * and signs in before any storage call, and whose uid gives the folder for the test's paths. The
 * asynchronous calls are run to their end by runSync, and a storage failure arrives as an
 * exception that failureCode turns into a string to compare.
 */
#include "platform/async/run_sync.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/storage/storage_client.h"

#include "support/account_fixture.h"

#include <QtTest>

using namespace tolvex;
using storage::StorageError;

namespace {

const QString kStoragePassword = QStringLiteral("secret123");

// Gives an empty string when the action succeeds, so a call that wrongly goes through fails the
// comparison with the expected code. Exceptions of other types pass through to the test.
QString failureCode(const std::function<void()> &action)
{
    try {
        action();
    } catch (const StorageError &e) {
        return e.code();
    }
    return {};
}

struct SignedIn {
    test::AccountFixture fx;
    QString uid;
    SignedIn()
    {
        // The account must exist before the sign-in below, and its uid is kept here so that path
        // still works after a sign-out.
        uid = fx.createAccount(QStringLiteral("asha@shop.in"), kStoragePassword);
        async::runSync(fx.identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"), kStoragePassword));
    }
    QString path(const QString &name) const { return QStringLiteral("users/") + uid + QLatin1Char('/') + name; }
};

} // namespace

class TestStorageClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void uploadDownloadAndDelete()
    {
        SignedIn s;
        auto &client = s.fx.storage();
        // The length counts the 4 leading bytes and the 21 characters of text after them; it has
        // to change with the literal.
        const QByteArray jpeg("\xFF\xD8\xFF\xE0 not really a picture", 25);
        // The space and the ampersand both need escaping in a web address, so the download below
        // also checks that the name survives the trip.
        const QString path = s.path(QStringLiteral("products/product 1&2.jpg"));
        const auto meta = async::runSync(client.putData(path, jpeg, QStringLiteral("image/jpeg")));
        QCOMPARE(meta.path, path);
        QCOMPARE(meta.contentType, QStringLiteral("image/jpeg"));
        QCOMPARE(meta.size, qint64(jpeg.size()));

        const QString address = async::runSync(client.getDownloadUrl(path));
        QVERIFY(QUrl(address).host().endsWith(QStringLiteral("tolvex.invalid")));
        // The address works for anyone holding it, signed in or not.
        async::runSync(s.fx.identity().signOut());
        const auto download = async::runSync(s.fx.http().get(QUrl(address)));
        QCOMPARE(download.statusCode, 200);
        QCOMPARE(download.body, jpeg);
        QCOMPARE(download.header("content-type"), QByteArray("image/jpeg"));
        // A guessed token does not.
        QUrl guessed(address);
        // Only the query is replaced, so the path still names an existing object and the 403 is
        // about the token.
        guessed.setQuery(QStringLiteral("alt=media&token=guess"));
        QCOMPARE(async::runSync(s.fx.http().get(guessed)).statusCode, 403);

        // The delete acts for the signed-in user, so the sign-out above has to be undone first.
        async::runSync(s.fx.identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"), kStoragePassword));
        async::runSync(client.deleteObject(path));
        // The address handed out earlier ends with its object: 404 now, where a wrong token on a
        // live object gave 403.
        QCOMPARE(async::runSync(s.fx.http().get(QUrl(address))).statusCode, 404);
        QCOMPARE(failureCode([&] { async::runSync(client.getDownloadUrl(path)); }), QStringLiteral("object-not-found"));
        // A second delete of the same path is an error, not a silent success.
        QCOMPARE(failureCode([&] { async::runSync(client.deleteObject(path)); }), QStringLiteral("object-not-found"));
    }

    void replacingAnObjectChangesItsAddress()
    {
        SignedIn s;
        auto &client = s.fx.storage();
        const QString path = s.path(QStringLiteral("shop_logo.jpg"));
        async::runSync(client.putData(path, "first", QStringLiteral("image/jpeg")));
        const QString first = async::runSync(client.getDownloadUrl(path));
        async::runSync(client.putData(path, "second", QStringLiteral("image/jpeg")));
        const QString second = async::runSync(client.getDownloadUrl(path));
        // The path is the same both times, so an address kept from before a replacement cannot be
        // taken for the current one.
        QVERIFY(first != second);
        QCOMPARE(async::runSync(s.fx.http().get(QUrl(second))).body, QByteArray("second"));
    }

    void accessStaysInTheUsersFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("code");
        // The rows carry {uid} as a placeholder because the account is created later, in the test
        // body.
        QTest::newRow("signed out") << "users/{uid}/a.jpg" << false << "unauthenticated";
        QTest::newRow("another user's folder") << "users/someone-else/a.jpg" << true << "unauthorized";
        QTest::newRow("outside users") << "public/a.jpg" << true << "unauthorized";
        // This path begins in the user's own folder, so a check of the prefix alone would accept
        // it. The malformed path is reported as such, not as a lack of rights.
        QTest::newRow("climbing out") << "users/{uid}/../x/a.jpg" << true << "invalid-argument";
        QTest::newRow("empty segment") << "users/{uid}//a.jpg" << true << "invalid-argument";
    }

    void accessStaysInTheUsersFolder()
    {
        QFETCH(QString, path);
        QFETCH(bool, signedIn);
        QFETCH(QString, code);
        SignedIn s;
        // Signing out after SignedIn is built leaves the uid known, so the path is the user's own
        // and only the missing session can be the cause.
        if (!signedIn)
            async::runSync(s.fx.identity().signOut());
        path.replace(QStringLiteral("{uid}"), s.uid);
        QCOMPARE(failureCode([&] { async::runSync(s.fx.storage().putData(path, "x", QStringLiteral("image/jpeg"))); }), code);
    }

    void noServiceIsRetryable()
    {
        SignedIn s;
        // Removed only after the sign-in has succeeded, so the failure comes from the storage call
        // alone.
        http::HttpClient::unregisterHost(QStringLiteral("storage.tolvex.invalid"));
        QCOMPARE(failureCode([&] { async::runSync(s.fx.storage().deleteObject(s.path("a.jpg"))); }), QStringLiteral("retry-limit-exceeded"));
    }
};

QTEST_MAIN(TestStorageClient)
#include "tst_storage_client.moc"
