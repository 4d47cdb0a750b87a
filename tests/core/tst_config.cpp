/*
 * Checks how deployment.json is read into DeploymentConfig, how its addresses turn into request
 * URLs, and how the data folder is found. Most tests write a file into a TestEnv folder, load it
 * and look at both the settings and the problem text, which stays empty when all is well. The URL
 * helpers take no configuration and use the process-wide current one, so the test of them sets it
 * and puts the previous one back at the end.
 */
#include "platform/deployment/deployment_config.h"
#include "platform/functions/functions_client.h"
#include "platform/identity/identity_client.h"
#include "platform/os/folders.h"

#include "support/test_env.h"

#include <QFile>
#include <QtTest>

using namespace tolvex;

namespace {
// The file is closed when f goes out of scope, so the bytes are on disk before the caller loads
// the path. An existing file is overwritten.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

class TestConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A missing file is a normal case: load returns the defaults and leaves the problem empty.
    void defaultsPointAtTheEmbeddedBackend()
    {
        QString problem;
        const auto config = DeploymentConfig::load(QStringLiteral("/nonexistent/deployment.json"), &problem);
        QVERIFY(problem.isEmpty());
        QVERIFY(QUrl(config.identityBaseUrl).host().endsWith(QStringLiteral("tolvex.invalid")));
        QVERIFY(config.superAdminEmails.isEmpty());
    }

    void fileOverridesSettings()
    {
        test::TestEnv env;
        const QString path = env.path(QStringLiteral("deployment.json"));
        write(path, "{\"paymentPageUrl\": \"https://pay.example.in\", \"superAdminEmails\": [\"a@x.in\"],"
                    " \"secureTokenBaseUrl\": \"https://token.example.in/prefix\"}");
        QString problem;
        const auto config = DeploymentConfig::load(path, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(config.paymentPageUrl, QStringLiteral("https://pay.example.in"));
        QCOMPARE(config.superAdminEmails, QStringList{QStringLiteral("a@x.in")});
        QCOMPARE(config.secureTokenBaseUrl, QStringLiteral("https://token.example.in/prefix"));
        // A setting that the file does not mention keeps its default.
        QCOMPARE(config.functionsRegion, DeploymentConfig().functionsRegion);
    }

    // An address written with a trailing slash (as a console copies it) must not give
    // "//v1/token": the hosted service answers that with 404, which ends the session.
    void trailingSlashesAreDropped()
    {
        test::TestEnv env;
        const QString path = env.path(QStringLiteral("deployment.json"));
        // The second address ends in two slashes and both have to go. Slashes inside the path
        // stay, so the prefix in front of /v1/token is kept.
        write(path, "{\"identityBaseUrl\": \"http://127.0.0.1:9099/identitytoolkit.googleapis.com/\","
                    " \"secureTokenBaseUrl\": \"http://127.0.0.1:9099/securetoken.googleapis.com//\","
                    " \"functionsBaseUrl\": \"https://fn.example.in/\", \"paymentPageUrl\": \"https://pay.example.in/pay/\"}");
        QString problem;
        const DeploymentConfig loaded = DeploymentConfig::load(path, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(loaded.paymentPageUrl, QStringLiteral("https://pay.example.in/pay"));
        // Kept for the last line of the test, since this class has no cleanup that resets the
        // configuration.
        const DeploymentConfig before = DeploymentConfig::current();
        DeploymentConfig::setCurrent(loaded);
        QCOMPARE(identity::IdentityClient::tokenUrl().path(), QStringLiteral("/securetoken.googleapis.com/v1/token"));
        QCOMPARE(identity::IdentityClient::restUrl(QStringLiteral("/v1/accounts:lookup")).path(),
                 QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:lookup"));
        QCOMPARE(functions::FunctionsClient::functionUrl(QStringLiteral("asia-south1"), QStringLiteral("f")).path(),
                 QStringLiteral("/asia-south1/f"));
        // Settings that a program sets itself are kept the same way.
        DeploymentConfig set = loaded;
        // This address never passed through load, so the slash has to be dropped by setCurrent.
        set.storageBaseUrl = QStringLiteral("https://files.example.in/");
        DeploymentConfig::setCurrent(set);
        QCOMPARE(DeploymentConfig::current().storageBaseUrl, QStringLiteral("https://files.example.in"));
        DeploymentConfig::setCurrent(before);
    }

    // A syntax error is located by its line, here the third, where "oops" stands. A value of the
    // wrong type is named by its key.
    void malformedFileIsReportedWithItsLine_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("syntax") << QByteArray("{\n  \"a\": \"b\",\n  oops\n}") << "line 3";
        QTest::newRow("wrong type") << QByteArray("{\"superAdminEmails\": \"a@x.in\"}") << "superAdminEmails";
    }

    void malformedFileIsReportedWithItsLine()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        test::TestEnv env;
        const QString path = env.path(QStringLiteral("deployment.json"));
        write(path, content);
        QString problem;
        const auto config = DeploymentConfig::load(path, &problem);
        QVERIFY(problem.contains(path));
        QVERIFY2(problem.contains(expected), qPrintable(problem));
        // After an error load still returns a usable configuration with the default address.
        QCOMPARE(config.identityBaseUrl, DeploymentConfig().identityBaseUrl);
    }

    void dataFolderFollowsTheEnvironment()
    {
        test::TestEnv env;
        QCOMPARE(os::Folders::dataDir(), env.dataDir());
        QCOMPARE(os::Folders::ensureDataDir(), env.dataDir());
        QCOMPARE(os::Folders::documentsDir(), env.documentsDir());
    }

    // /proc is a virtual file system in which no folder can be made, even by root, so creating it
    // fails for whoever runs the test. The error has to contain the path, so that the user can see
    // which folder is meant.
    void unwritableDataFolderIsNamed()
    {
        qputenv("TOLVEX_DATA_DIR", "/proc/tolvex-cannot-exist");
        try {
            os::Folders::ensureDataDir();
            // Reached only if ensureDataDir returned without throwing.
            QFAIL("expected an error");
        } catch (const os::FolderError &e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("/proc/tolvex-cannot-exist")));
        }
        // The variable belongs to the whole process and would otherwise still name the impossible
        // folder afterwards.
        qunsetenv("TOLVEX_DATA_DIR");
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
