// The one decision of who is an operator of the console.
#include "platform/deployment/super_admin_role.h"

#include <QtTest>

using namespace tolvex;

namespace {
// Sets just the two fields these tests are about; the rest of the configuration keeps its
// defaults.
DeploymentConfig superAdminRoleDeployment(const QString &owner, QStringList listed)
{
    DeploymentConfig config;
    config.primaryOwnerEmail = owner;
    config.superAdminEmails = std::move(listed);
    return config;
}
} // namespace

class TestSuperAdminRole : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decision_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("verified");
        // False stands for a hosted list that could not be read, which the test passes as no list
        // at all, distinct from a list that was read and is empty.
        QTest::addColumn<bool>("hostedKnown");
        QTest::addColumn<QStringList>("hosted");
        QTest::addColumn<bool>("expected");
        // The second entry has capitals and spaces around it, so the rows that expect a match need
        // both sides trimmed and compared without case.
        const QStringList hosted{QStringLiteral("owner@tolvex.app"), QStringLiteral(" Deputy@Tolvex.app ")};
        QTest::newRow("built-in") << "builtin@tolvex.app" << true << true << hosted << true;
        // The deployment's own entries do not depend on the hosted list: unread here, and lacking
        // the address in the next row, it changes nothing.
        QTest::newRow("built-in, hosted list not read") << "builtin@tolvex.app" << true << false << QStringList() << true;
        QTest::newRow("built-in missing from the hosted list") << "builtin@tolvex.app" << true << true << QStringList{"owner@tolvex.app"} << true;
        QTest::newRow("owner") << "OWNER@tolvex.app " << true << true << QStringList() << true;
        QTest::newRow("hosted") << "deputy@tolvex.app" << true << true << hosted << true;
        QTest::newRow("hosted, typed otherwise") << "  DEPUTY@tolvex.APP" << true << true << hosted << true;
        // With the list unread, someone who is named only there is refused.
        QTest::newRow("hosted, list not read") << "deputy@tolvex.app" << true << false << QStringList() << false;
        QTest::newRow("both") << "builtin@tolvex.app" << true << true << QStringList{"builtin@tolvex.app"} << true;
        QTest::newRow("neither") << "shop@tolvex.app" << true << true << hosted << false;
        // An unverified address gets nothing by any of the three routes: built-in, hosted or
        // owner.
        QTest::newRow("unverified built-in") << "builtin@tolvex.app" << false << true << hosted << false;
        QTest::newRow("unverified hosted") << "deputy@tolvex.app" << false << true << hosted << false;
        QTest::newRow("unverified owner") << "owner@tolvex.app" << false << true << hosted << false;
        // The hosted list holds an empty entry too, so a plain comparison would match; an empty
        // address must still be refused.
        QTest::newRow("no address") << "" << true << true << QStringList{""} << false;
        // Ends with the whole built-in address, so a match by suffix or substring would wrongly
        // accept it.
        QTest::newRow("a longer address") << "xbuiltin@tolvex.app" << true << true << hosted << false;
    }
    void decision()
    {
        QFETCH(QString, email);
        QFETCH(bool, verified);
        QFETCH(bool, hostedKnown);
        QFETCH(QStringList, hosted);
        QFETCH(bool, expected);
        // The built-in entry is written with capitals while the rows use small letters, so the
        // configured side needs the same normalising as the hosted one.
        const DeploymentConfig config = superAdminRoleDeployment(QStringLiteral("owner@tolvex.app"), {QStringLiteral("Builtin@Tolvex.app")});
        const std::optional<QStringList> list = hostedKnown ? std::optional<QStringList>(hosted) : std::nullopt;
        QCOMPARE(superAdminRole::isSuperAdmin({email, verified}, list, config), expected);
    }

    void ownerAndDeploymentList()
    {
        const DeploymentConfig named = superAdminRoleDeployment(QStringLiteral(" Owner@Tolvex.app"), {QStringLiteral("a@tolvex.app"), QStringLiteral("OWNER@tolvex.app"), QStringLiteral(" ")});
        QCOMPARE(superAdminRole::primaryOwner(named), QStringLiteral("owner@tolvex.app"));
        // The owner comes first though the list names it second; its repeat in capitals and the
        // blank entry are dropped, leaving two of the three listed entries' worth of addresses.
        QCOMPARE(superAdminRole::deploymentList(named), QStringList({"owner@tolvex.app", "a@tolvex.app"}));
        QVERIFY(superAdminRole::isPrimaryOwner(QStringLiteral("OWNER@tolvex.app "), named));
        QVERIFY(!superAdminRole::isPrimaryOwner(QStringLiteral("a@tolvex.app"), named));
        // Without a named owner the list's first entry is the owner; with neither, nobody is.
        const DeploymentConfig listOnly = superAdminRoleDeployment({}, {QStringLiteral(" First@tolvex.app"), QStringLiteral("b@tolvex.app")});
        QCOMPARE(superAdminRole::primaryOwner(listOnly), QStringLiteral("first@tolvex.app"));
        // Each address once, where it first stands, the order of the rest kept.
        const DeploymentConfig repeated = superAdminRoleDeployment(
            {}, {QStringLiteral("c@tolvex.app"), QStringLiteral("B@tolvex.app"), QStringLiteral("c@tolvex.app "), QStringLiteral("a@tolvex.app"),
                 QStringLiteral("b@TOLVEX.app"), QStringLiteral("C@tolvex.app")});
        // Six entries become three: the third and sixth repeat the first, and the fifth repeats
        // the second, once spaces and case are set aside.
        QCOMPARE(superAdminRole::deploymentList(repeated), QStringList({"c@tolvex.app", "b@tolvex.app", "a@tolvex.app"}));
        const DeploymentConfig nobody = superAdminRoleDeployment({}, {});
        QVERIFY(superAdminRole::primaryOwner(nobody).isEmpty());
        // An empty address equals the empty owner as a string, yet it must not count as the owner.
        QVERIFY(!superAdminRole::isPrimaryOwner(QString(), nobody));
        // The same holds for the full decision, even when the address is marked verified and the
        // hosted list has an empty entry.
        QVERIFY(!superAdminRole::isSuperAdmin({QString(), true}, QStringList{QString()}, nobody));
    }

    void hostedEntriesReadTheDocument()
    {
        QVERIFY(superAdminRole::hostedEntries(std::nullopt).isEmpty());
        // A single string under the key is not read as a list of one; the result is empty, as for
        // an absent document.
        QVERIFY(superAdminRole::hostedEntries(docdb::Map{{"emails", "a@b.c"}}).isEmpty());
        const docdb::Map document{{"emails", docdb::Array{" A@B.c", 7, "x@y.z", "x@y.z"}}};
        // The number is skipped and the first address is trimmed and lowercased. The repeated
        // entry stays, unlike in deploymentList, so callers must not count on unique entries.
        QCOMPARE(superAdminRole::hostedEntries(document), QStringList({"a@b.c", "x@y.z", "x@y.z"}));
    }
};

// This main creates no application object, so tests added here cannot rely on an event loop or
// widgets.
QTEST_APPLESS_MAIN(TestSuperAdminRole)
#include "tst_super_admin_role.moc"
