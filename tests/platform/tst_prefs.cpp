#include "platform/prefs/prefs.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace tolvex;

class TestPrefs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valuesSurviveReopenWithTheirTypes()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        {
            Prefs prefs(file);
            QVERIFY(prefs.setString(QStringLiteral("shop"), QStringLiteral("राम स्टोर")));
            QVERIFY(prefs.setInt(QStringLiteral("count"), 9007199254740993LL));
            QVERIFY(prefs.setDouble(QStringLiteral("rate"), 5.0));
            QVERIFY(prefs.setBool(QStringLiteral("gst"), true));
            QVERIFY(prefs.setStringList(QStringLiteral("queue"), {QStringLiteral("a"), QString()}));
        }
        Prefs prefs(file);
        QCOMPARE(prefs.getString(QStringLiteral("shop")), QStringLiteral("राम स्टोर"));
        QCOMPARE(prefs.getInt(QStringLiteral("count")), 9007199254740993LL);
        QCOMPARE(prefs.getDouble(QStringLiteral("rate")), 5.0);
        QVERIFY(!prefs.getInt(QStringLiteral("rate")));      // a real stays a real
        QVERIFY(!prefs.getDouble(QStringLiteral("count")));  // a whole number stays whole
        QCOMPARE(prefs.get(QStringLiteral("count")).typeId(), QMetaType::LongLong);
        QCOMPARE(prefs.getBool(QStringLiteral("gst")), true);
        QCOMPARE(prefs.getStringList(QStringLiteral("queue")), (QStringList{QStringLiteral("a"), QString()}));
        QCOMPARE(prefs.keys(), (QStringList{"shop", "count", "rate", "gst", "queue"}));
        QVERIFY(prefs.remove(QStringLiteral("gst")));
        QVERIFY(!prefs.containsKey(QStringLiteral("gst")));
        QVERIFY(prefs.clear());
        QVERIFY(Prefs(file).keys().isEmpty());
    }

    void crashBetweenWriteAndRenameKeepsOldContents()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        Prefs(file).setString(QStringLiteral("k"), QStringLiteral("old"));
        // What an interrupted save leaves: a half-written temporary file beside the real one.
        QFile partial(file + QStringLiteral(".tmp123"));
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write("{\"k\": \"ne");
        partial.close();
        Prefs reopened(file);
        QCOMPARE(reopened.getString(QStringLiteral("k")), QStringLiteral("old"));
        QVERIFY(reopened.loadProblem().isEmpty());
    }

    void damagedFileIsSetAsideAndReported()
    {
        test::TestEnv env;
        const QString file = env.path(QStringLiteral("prefs.json"));
        QFile broken(file);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{\"k\": \"trunc");
        broken.close();
        Prefs prefs(file);
        QVERIFY(prefs.keys().isEmpty());
        QVERIFY(prefs.loadProblem().contains(QStringLiteral("damaged")));
        const auto aside = QDir(env.path(QString())).entryList({QStringLiteral("prefs.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(env.path(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{\"k\": \"trunc"));
    }
};

QTEST_GUILESS_MAIN(TestPrefs)
#include "tst_prefs.moc"
