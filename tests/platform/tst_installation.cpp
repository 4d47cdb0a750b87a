// What the installation a program runs from holds: the version it was made as, and whether it is a
// per-user installation that the project's installer made (the only kind the self-updater may
// replace), told by the installer's stamp, never by the folder's shape alone.

#include "platform/os/installation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tolvex;

namespace {

const QString kInstalledVersion = QStringLiteral("{\"version\": \"1.4.0\", \"buildNumber\": 14}");

// Makes `path` under `root`: a folder where it ends with '/', else a file (a version record where
// its name says so, holding `record`; empty otherwise).
void installationMake(const QString &root, const QString &path, const QString &record)
{
    const QString full = root + QLatin1Char('/') + path;
    if (path.endsWith(QLatin1Char('/'))) {
        QDir().mkpath(full);
        return;
    }
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly) && path.endsWith(QLatin1String("version.json")))
        file.write(record.toUtf8());
}

} // namespace

class TestInstallation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void perUserInstallationsAreToldByTheStamp_data()
    {
        QTest::addColumn<QStringList>("made");       // what the folder holds
        QTest::addColumn<QString>("program");        // the path the program is started by
        QTest::addColumn<QString>("link");           // a link to the program made first, or none
        QTest::addColumn<QString>("perUserDir");     // expected, under the folder; "-" for none
        QTest::addColumn<bool>("versioned");         // whether the installation's version counts
        QTest::addColumn<QString>("record");         // the installation's version record
        const QStringList tree{QStringLiteral("app/bin/tolvex"), QStringLiteral("app/share/tolvex/version.json")};
        QTest::newRow("the installer's folder") << (tree + QStringList{QStringLiteral("app/.tolvex-installation")})
                                                << QStringLiteral("app/bin/tolvex") << QString() << QStringLiteral("app")
                                                << true << kInstalledVersion;
        QTest::newRow("started through a link to it")
            << (tree + QStringList{QStringLiteral("app/.tolvex-installation"), QStringLiteral("home/.local/bin/")})
            << QStringLiteral("home/.local/bin/tolvex") << QStringLiteral("app/bin/tolvex") << QStringLiteral("app")
            << true << kInstalledVersion;
        QTest::newRow("an installed tree without the stamp") << tree << QStringLiteral("app/bin/tolvex") << QString() << QStringLiteral("-")
                                                             << true << kInstalledVersion;
        QTest::newRow("the stamp a folder, not a file") << (tree + QStringList{QStringLiteral("app/.tolvex-installation/")})
                                                        << QStringLiteral("app/bin/tolvex") << QString() << QStringLiteral("-")
                                                        << true << kInstalledVersion;
        QTest::newRow("the stamp a level higher") << (tree + QStringList{QStringLiteral(".tolvex-installation")})
                                                  << QStringLiteral("app/bin/tolvex") << QString() << QStringLiteral("-")
                                                  << true << kInstalledVersion;
        QTest::newRow("a stamped folder with the program outside bin")
            << QStringList{QStringLiteral("build/tolvex"), QStringLiteral("build/.tolvex-installation"),
                           QStringLiteral("build/share/tolvex/version.json")}
            << QStringLiteral("build/tolvex") << QString() << QStringLiteral("-") << false << kInstalledVersion;
        // A version record that names no build (or build 0) does not count: the build compiled in
        // stands, so an update is never offered for a build the installation does not hold.
        const QStringList stamped = tree + QStringList{QStringLiteral("app/.tolvex-installation")};
        QTest::newRow("a record without a build number") << stamped << QStringLiteral("app/bin/tolvex") << QString()
                                                         << QStringLiteral("app") << false
                                                         << QStringLiteral("{\"version\": \"1.4.0\"}");
        QTest::newRow("a record of build 0") << stamped << QStringLiteral("app/bin/tolvex") << QString() << QStringLiteral("app")
                                             << false << QStringLiteral("{\"version\": \"1.4.0\", \"buildNumber\": 0}");
        QTest::newRow("a record without a version") << stamped << QStringLiteral("app/bin/tolvex") << QString()
                                                    << QStringLiteral("app") << false << QStringLiteral("{\"buildNumber\": 14}");
    }
    void perUserInstallationsAreToldByTheStamp()
    {
        QFETCH(QStringList, made);
        QFETCH(QString, program);
        QFETCH(QString, link);
        QFETCH(QString, perUserDir);
        QFETCH(bool, versioned);
        QFETCH(QString, record);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        for (const QString &path : made)
            installationMake(root, path, record);
        if (!link.isEmpty())
            QVERIFY(QFile::link(root + QLatin1Char('/') + link, root + QLatin1Char('/') + program));

        const os::Installation found = os::Installation::of(root + QLatin1Char('/') + program);
        QCOMPARE(found.perUserDir, perUserDir == QLatin1String("-") ? QString() : root + QLatin1Char('/') + perUserDir);
        const os::Installation compiledIn = os::Installation::of(QString());
        QCOMPARE(found.version, versioned ? QStringLiteral("1.4.0") : compiledIn.version);
        QCOMPARE(found.buildNumber, versioned ? 14 : compiledIn.buildNumber);
    }
};

QTEST_GUILESS_MAIN(TestInstallation)
#include "tst_installation.moc"
