// The console's data service against the database: the user records, paging and the search over
// every user, the figures and their recalculation over a generated set of shops, and a shop that
// asks for them.
#include "backend/docdb/server_rights.h"
#include "features/super_admin/providers/admin_providers.h"
#include "features/super_admin/services/admin_firestore_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "support/test_database.h"
#include "support/telemetry_fixture.h"

#include <QtTest>

#include <set>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace adminServiceTest {

const QString kOwner = QStringLiteral("owner");
// The operator's address matters as much as the uid: addOperators() puts it on the hosted list,
// and the figures leave out accounts by it.
const QString kOwnerEmail = QStringLiteral("owner@tolvex.app");

// Sets up shops through the same database the service reads. The helpers change who is signed in:
// addProfile() and addRecord() leave the shop signed in, while addNumbered(), addOperators() and
// writeStats() end as the admin. A test that finishes its setup with one of the first two has to
// call asAdmin() before it reads through the service.
struct Shops {
    test::TelemetryFixture f;

    void asAdmin() { f.signIn(kOwner, kOwnerEmail, true); }

    // The profile of shop `uid`, written by the shop itself.
    void addProfile(const QString &uid, Map profile)
    {
        // The sign-in stays in force after the write, so whatever follows runs as this shop until
        // somebody else signs in.
        f.signIn(uid);
        async::runSync(f.db().doc(QStringLiteral("users/") + uid).set(test::registeredProfile(std::move(profile))));
    }
    // Stores a record with nothing but its creation time, which is enough for the feature counts:
    // they depend on whether a shop has such a record and, for bills, on its month.
    void addRecord(const QString &uid, const QString &collection, Timestamp createdAt)
    {
        f.signIn(uid);
        async::runSync(f.db().collection(QStringLiteral("users/%1/%2").arg(uid, collection)).add(Map{{QStringLiteral("createdAt"), createdAt}}));
    }
    // `count` shops "shop0000"..., shop 0 the newest, one minute apart.
    void addNumbered(int count, const std::function<void(int, Map &)> &adjust = {}, int first = 0)
    {
        // Read once for the whole batch, so the shops lie exactly one minute apart however long
        // the writes take.
        const Timestamp now = Clock::now();
        // Numbering goes on from `first`, so a second batch can follow without overwriting:
        // addNumbered(6, {}, 4) writes shop0004 to shop0009, created 5 to 10 minutes ago and
        // therefore older than shops 0 to 3.
        for (int i = first; i < first + count; ++i) {
            // The defaults hold no phone and no activity; a test that needs them adds them through
            // `adjust`.
            Map profile{{QStringLiteral("email"), QStringLiteral("shop%1@example.in").arg(i)},
                        {QStringLiteral("shopName"), QStringLiteral("Shop %1").arg(i)},
                        {QStringLiteral("ownerName"), QStringLiteral("Owner %1").arg(i)},
                        {QStringLiteral("createdAt"), now.addSecs(-60LL * (i + 1))}};
            // An empty std::function tests false, and calling it would throw. The callback runs
            // after the defaults are filled in, so what it inserts takes the place of a default
            // under the same key.
            if (adjust)
                adjust(i, profile);
            addProfile(QStringLiteral("shop%1").arg(i, 4, 10, QLatin1Char('0')), std::move(profile));
        }
        asAdmin();
    }
    // Two operators with accounts of their own, newest of all and active now: the owner (on the
    // deployment's list) and a desk operator on the hosted list only. Neither has a shop.
    void addOperators()
    {
        {
            // Server rights last until the closing brace. The block keeps them to the write of the
            // hosted list, so the profiles below are written with the rights of whoever is signed
            // in.
            const backend::docdb::ServerRightsScope server;
            async::runSync(f.db().doc(QStringLiteral("app_config/super_admins"))
                               .set(Map{{QStringLiteral("emails"), docdb::Array{kOwnerEmail, QStringLiteral("desk@tolvex.app")}}}));
        }
        // Five seconds ago is later than shop 0, which is created 60 seconds ago. Operators that
        // slipped into a listing would therefore show up at its very top.
        const Timestamp now = Clock::now();
        const auto operatorProfile = [now](const QString &email) {
            return Map{{QStringLiteral("email"), email},
                       {QStringLiteral("createdAt"), now.addSecs(-5)},
                       {QStringLiteral("activity"), Map{{QStringLiteral("lastActiveAt"), now.addSecs(-5)}}}};
        };
        // The owner's profile doesn't go through addProfile(), because that signs in with the uid
        // alone and would drop the operator's address and the admin flag.
        f.signIn(kOwner, kOwnerEmail, true);
        async::runSync(f.db().doc(QStringLiteral("users/") + kOwner).set(test::registeredProfile(operatorProfile(kOwnerEmail))));
        addProfile(QStringLiteral("desk"), operatorProfile(QStringLiteral("desk@tolvex.app")));
        asAdmin();
    }
    void writeStats(Map stats)
    {
        asAdmin();
        async::runSync(f.db().doc(QStringLiteral("app_config/stats")).set(std::move(stats)));
    }

    AdminUsersPage page(int limit, const QString &search, const std::optional<docdb::DocumentSnapshot> &after)
    {
        // An empty text is passed on as no search at all, which lets allPages() serve both the
        // plain listing and the search.
        return async::runSync(AdminFirestoreService::getUsersPage(
            limit, search.isEmpty() ? std::nullopt : std::optional<QString>(search), after));
    }
    // Every page of a listing, by their ids.
    QList<QStringList> allPages(int limit, const QString &search = {})
    {
        QList<QStringList> pages;
        std::optional<docdb::DocumentSnapshot> cursor;
        // The bound ends the loop even if the cursor stopped moving forward. It also limits what
        // can be checked: at most 100 pages are collected, the empty one included.
        for (int guard = 0; guard < 100; ++guard) {
            const AdminUsersPage next = page(limit, search, cursor);
            QStringList ids;
            for (const AdminUser &user : next.users)
                ids << user.id;
            // Added before the check for the end, so a complete walk ends with an empty page. 60
            // users at 25 a page give sizes 25, 25, 10 and 0, and callers count that last page
            // too.
            pages << ids;
            if (next.users.empty())
                break;
            // The next page starts after this cursor; on the first pass it is still empty, which
            // asks for the start of the listing.
            cursor = next.cursor;
        }
        return pages;
    }
};

// Must spell ids exactly as addNumbered() does: four digits padded with zeros, so 7 becomes
// "shop0007". Tests compare the two.
QString shopId(int i) { return QStringLiteral("shop%1").arg(i, 4, 10, QLatin1Char('0')); }

} // namespace adminServiceTest

using namespace adminServiceTest;

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. The tests that use the database build their own Shops, so no stored state is handed
// from one to the next.
class TestAdminFirestoreService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsReadDefaultsAndIgnoreWrongTypes();
    void lastActiveAgo_data();
    void lastActiveAgo();
    void activeTodayFollowsTheCalendarDay();
    void usersArePagedNewestFirst();
    void searchReachesMatchesBeyondTheFirstPage();
    void searchTakesItsTextLiterally();
    void statsAndRecalculationOverGeneratedShops();
    void figuresLeaveOutOnlyTheOperatorsTheyCounted_data();
    void figuresLeaveOutOnlyTheOperatorsTheyCounted();
    void recalculationCountsEveryShopOfAManyShopPlatform();
    void platformAndFeatureFiguresFromTheStoredDocument();
    void aShopIsRefusedEveryAdminRead();
    void analyticsFiguresWaitForTheRecalculation();
};

void TestAdminFirestoreService::recordsReadDefaultsAndIgnoreWrongTypes()
{
    const AdminUser bare = AdminUser::fromFirestore(QStringLiteral("u1"), Map{});
    QCOMPARE(bare.shopName, QStringLiteral("Unknown Shop"));
    QCOMPARE(bare.ownerName, QStringLiteral("Unknown"));
    QCOMPARE(bare.email, QString());
    // The initial comes from the default shop name, "Unknown Shop", as the record has no name of
    // its own.
    QCOMPARE(bare.initial(), QStringLiteral("U"));
    QVERIFY(!bare.phone && !bare.createdAt && bare.activity == UserActivity{});
    QCOMPARE(bare.daysSinceRegistration(), 0);
    QCOMPARE(bare.activity.lastActiveAgo(), QStringLiteral("Never"));

    // A shop writes its own profile: a field of the wrong type must not hide it from the list.
    const AdminUser odd = AdminUser::fromFirestore(
        QStringLiteral("u2"), Map{{QStringLiteral("shopName"), QString()},
                                  {QStringLiteral("phone"), 98765},
                                  {QStringLiteral("createdAt"), Clock::now().addSecs(-3 * 86400 - 10)},
                                  {QStringLiteral("activity"), QStringLiteral("yesterday")}});
    // A shop name that is present but empty is kept and not replaced by the default, which would
    // have given "U" here.
    QCOMPARE(odd.initial(), QStringLiteral("?"));
    QVERIFY(!odd.phone);
    // Only whole days count: three days and ten seconds make 3.
    QCOMPARE(odd.daysSinceRegistration(), 3);
    // The activity is a text where a map belongs, so it reads as no activity instead of failing
    // the record.
    QVERIFY(!odd.activity.lastActiveAt);

    // A registration fifty years ahead is no registration time: "Joined 0 days ago", not -18250.
    const AdminUser ahead = AdminUser::fromFirestore(
        QStringLiteral("u3"), Map{{QStringLiteral("createdAt"), Clock::now().addSecs(50LL * 365 * 86400)}});
    QCOMPARE(ahead.daysSinceRegistration(), 0);
}

void TestAdminFirestoreService::lastActiveAgo_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("expected");
    // Typed as qint64 so that products such as 59 * minute keep the column's type; Qt Test
    // requires the streamed type to match the declared one.
    const qint64 minute = 60, hour = 3600, day = 86400;
    // The rows stand in pairs on both sides of a change of unit or number: 59 s and 60 s, 59 min
    // and 60 min, 23 h and 24 h, 6 d and 7 d. Values are rounded down, so 13 days are still one
    // week and 14 are two.
    QTest::newRow("59 s") << 59LL << "Just now";
    QTest::newRow("60 s") << minute << "1m ago";
    QTest::newRow("59 min") << 59 * minute << "59m ago";
    QTest::newRow("60 min") << hour << "1h ago";
    QTest::newRow("23 h") << 23 * hour << "23h ago";
    QTest::newRow("24 h") << day << "1d ago";
    QTest::newRow("6 d") << 6 * day << "6d ago";
    QTest::newRow("7 d") << 7 * day << "1w ago";
    QTest::newRow("13 d") << 13 * day << "1w ago";
    QTest::newRow("14 d") << 14 * day << "2w ago";
}

void TestAdminFirestoreService::lastActiveAgo()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, expected);
    test::TelemetryFixture f;
    // The rows just below a border leave little room: with 59 s, one second passing between this
    // reading and the one in lastActiveAgo() would turn "Just now" into "1m ago".
    const UserActivity activity{Clock::now().addSecs(-secondsAgo), std::nullopt, std::nullopt};
    QCOMPARE(activity.lastActiveAgo(), expected);
}

void TestAdminFirestoreService::activeTodayFollowsTheCalendarDay()
{
    // Nine in the morning is chosen so that the two times below are almost equally long ago, yet
    // lie on different days.
    test::TelemetryFixture f(Timestamp::fromLocalDate(QDate(2025, 3, 5), QTime(9, 0)));
    const auto at = [](QDate date, QTime time) { return UserActivity{Timestamp::fromLocalDate(date, time), {}, {}}; };
    // 00:05 is 8 h 55 min ago and counts, while 23:55 the evening before is 9 h 5 min ago and
    // doesn't. A window of the last 24 hours would accept both.
    QVERIFY(at(QDate(2025, 3, 5), QTime(0, 5)).isActiveToday());
    QVERIFY(!at(QDate(2025, 3, 4), QTime(23, 55)).isActiveToday());
    QVERIFY(!UserActivity{}.isActiveToday());
}

void TestAdminFirestoreService::usersArePagedNewestFirst()
{
    Shops s;
    s.addNumbered(60);
    s.addOperators(); // the newest accounts, and no shops: never listed
    const QList<QStringList> pages = s.allPages(25);
    // Three pages with shops and the empty one that ends the walk.
    QCOMPARE(pages.size(), 4);
    QCOMPARE(pages[0].size(), 25);
    QCOMPARE(pages[1].size(), 25);
    QCOMPARE(pages[2].size(), 10);
    QVERIFY(pages[3].isEmpty());
    QStringList all = pages[0] + pages[1] + pages[2];
    QStringList expected;
    for (int i = 0; i < 60; ++i)
        expected << shopId(i);
    // Comparing the joined pages in order shows a shop repeated or skipped at a page border, which
    // the sizes alone could miss.
    QCOMPARE(all, expected);

    const std::vector<AdminUser> recent = async::runSync(AdminFirestoreService::getRecentUsers());
    // Without an argument the call answers five users. The operators are newer than shop 0 but
    // take up none of the five places.
    QCOMPARE(recent.size(), std::size_t(5));
    QCOMPARE(recent.front().id, shopId(0));
    QCOMPARE(async::runSync(AdminFirestoreService::getUser(shopId(7)))->shopName, QStringLiteral("Shop 7"));
    // An id without a record gives an empty optional, not an error; a refused read, by contrast,
    // throws.
    QVERIFY(!async::runSync(AdminFirestoreService::getUser(QStringLiteral("nobody"))));
}

void TestAdminFirestoreService::searchReachesMatchesBeyondTheFirstPage()
{
    // More users than one read of the search takes, with matches near the start, in the middle
    // and at the very end, each by another field.
    const int total = 2 * AdminFirestoreService::searchBatchSize + 100;
    Shops s;
    // The numbers below need `total` to be at least 702, which means a batch size of 301 or more.
    // With fewer, shop 700 would be missing or would be the last shop itself, and the expected
    // order would no longer hold.
    s.addNumbered(total, [total](int i, Map &profile) {
        if (i == 3)
            profile.insert(QStringLiteral("shopName"), QStringLiteral("Sharma Kirana"));
        if (i == 40)
            profile.insert(QStringLiteral("email"), QStringLiteral("RAVI.SHARMA@example.in"));
        if (i == 700)
            profile.insert(QStringLiteral("ownerName"), QStringLiteral("Anita Sharma"));
        if (i == total - 1)
            profile.insert(QStringLiteral("shopName"), QStringLiteral("sharma general store"));
        if (i == 512)
            profile.insert(QStringLiteral("phone"), QStringLiteral("+91 98450 12345"));
    });

    // The matches keep the listing's order, newest first, whichever field matched and however it
    // is capitalised.
    const QStringList sharmas{shopId(3), shopId(40), shopId(700), shopId(total - 1)};
    const QList<QStringList> byTwo = s.allPages(2, QStringLiteral("ShArMa"));
    // With two matches a page, the second call has to go on right behind shop 40, and the third,
    // behind the last shop, finds nothing.
    QCOMPARE(byTwo, (QList<QStringList>{{shopId(3), shopId(40)}, {shopId(700), shopId(total - 1)}, {}}));
    const QList<QStringList> byPage = s.allPages(25, QStringLiteral("sharma"));
    // All four matches share one page although they lie further apart than one read reaches: a
    // page is filled from several reads before it is answered.
    QCOMPARE(byPage.first(), sharmas);

    // A phone number matches by its characters as stored.
    QCOMPARE(s.allPages(25, QStringLiteral("98450 123")).first(), QStringList{shopId(512)});
    // The stored number has a space after 98450, so the same digits written together don't match.
    QVERIFY(s.allPages(25, QStringLiteral("9845012345")).first().isEmpty());
    // A text that nobody has reads through every user and answers an empty page.
    const AdminUsersPage none = s.page(25, QStringLiteral("zzz"), std::nullopt);
    QVERIFY(none.users.empty());
    // Even an empty page carries a cursor, and it stands on the last user read, not on the last
    // match.
    QCOMPARE(none.cursor->id(), shopId(total - 1));
}

void TestAdminFirestoreService::searchTakesItsTextLiterally()
{
    Shops s;
    s.addNumbered(5, [](int i, Map &profile) {
        if (i == 2)
            profile.insert(QStringLiteral("shopName"), QStringLiteral("50%_Off Bazaar"));
        if (i == 4)
            profile.insert(QStringLiteral("shopName"), QStringLiteral("Shop ' OR 1=1 --"));
    });
    // As wildcards, these two characters would match every shop; taken literally they match the
    // one name that contains them.
    QCOMPARE(s.allPages(25, QStringLiteral("%_")).first(), QStringList{shopId(2)});
    // The quote is part of the text looked for, and the comparison still ignores case: "or" finds
    // "OR".
    QCOMPARE(s.allPages(25, QStringLiteral("' or 1=1")).first(), QStringList{shopId(4)});
    QVERIFY(s.allPages(25, QStringLiteral("*")).first().isEmpty());
    QCOMPARE(s.allPages(25, QStringLiteral("shop ")).first().size(), 4); // not trimmed: "Shop 0"... and the quote shop
}

void TestAdminFirestoreService::statsAndRecalculationOverGeneratedShops()
{
    Shops s; // now: 2025-03-05 14:07
    // Every time below is derived from this reading, and it is also the expected computedAt, so
    // the comparison needs a clock that stands still during the test.
    const Timestamp now = Clock::now();
    const qint64 day = 86400;
    // "Android" is capitalised on purpose, to be found again under "android" in the stored counts.
    // The empty entry means that no platform is written.
    const QStringList platforms{QStringLiteral("windows"), QStringLiteral("Android"), QString(), QStringLiteral("linux")};
    // 40 shops: shop i was registered i days ago and last active i % 10 * 4 days ago (never for
    // every 7th); platform by i % 4 (none for 2).
    for (int i = 0; i < 40; ++i) {
        // The extra 60 seconds put shop 7 just past seven days, so shops 0 to 6 are the new ones
        // of the week, while shop 0 still falls on today.
        Map profile{{QStringLiteral("shopName"), QStringLiteral("Shop %1").arg(i)},
                    {QStringLiteral("createdAt"), now.addSecs(-day * i - 60)}};
        // Shops 0, 7, 14, 21, 28 and 35 get no activity map at all, so they have no platform
        // either and count as unknown.
        if (i % 7 != 0) {
            // Shop 13, for example, was last active 3 * 4 = 12 days and a minute ago: within the
            // month, outside the week.
            Map activity{{QStringLiteral("lastActiveAt"), now.addSecs(-day * (i % 10) * 4 - 60)}};
            if (!platforms[i % 4].isEmpty())
                activity.insert(QStringLiteral("platform"), platforms[i % 4]);
            profile.insert(QStringLiteral("activity"), std::move(activity));
        }
        s.addProfile(shopId(i), std::move(profile));
    }
    // Bills this month for 0..9, only last month for 10..14; products for even shops, customers
    // for every third.
    for (int i = 0; i < 15; ++i)
        s.addRecord(shopId(i), QStringLiteral("bills"), i < 10 ? now.addSecs(-3600) : now.addSecs(-10 * day));
    // Products go to 20 shops. Of the bills above, those of shops 10 to 14 are dated 23 February,
    // ten days before 5 March, so just ten shops count for billing.
    for (int i = 0; i < 40; i += 2)
        s.addRecord(shopId(i), QStringLiteral("products"), now);
    // Shops 0, 3, 6 and so on up to 39, which makes 14.
    for (int i = 0; i < 40; i += 3)
        s.addRecord(shopId(i), QStringLiteral("customers"), now);
    s.addOperators();
    // A bill of this month in an operator's account. If it were counted, billing would come to 11
    // instead of 10.
    s.addRecord(kOwner, QStringLiteral("bills"), now);
    // addRecord() signed in with the owner's uid alone; the reads below need the admin sign-in
    // back.
    s.asAdmin();

    // Expected by the same rules, counted here: the operators' accounts are none of the shops.
    AdminStats expected;
    expected.totalUsers = 40;
    for (int i = 0; i < 40; ++i) {
        const qint64 createdAgo = day * i + 60;
        // A week is a span of exactly seven times 24 hours counted back from now, whereas "today"
        // is the calendar date. The two rules give 7 and 1 here.
        expected.newUsersThisWeek += createdAgo <= 7 * day ? 1 : 0;
        expected.newUsersToday += (now.addSecs(-createdAgo).localDate() == now.localDate()) ? 1 : 0;
        if (i % 7 == 0)
            continue;
        const qint64 activeAgo = day * (i % 10) * 4 + 60;
        // Shops 10, 20 and 30 are active today; shop 0 would be too, but it is one of those
        // without activity.
        expected.activeToday += (now.addSecs(-activeAgo).localDate() == now.localDate()) ? 1 : 0;
        // Adds shops 1, 11 and 31, at four days and a minute, to the three of today, which makes
        // 6.
        expected.activeThisWeek += activeAgo <= 7 * day ? 1 : 0;
        // Remainders up to 7 are within 30 days, as 7 * 4 is 28; 8 gives 32 and is out. Without
        // the shops that have no activity, 27 are left.
        expected.activeThisMonth += activeAgo <= 30 * day ? 1 : 0;
    }
    expected.computedAt = now;
    // Counted from the users, with or without a statistics document, and whatever an older
    // recalculation stored: every figure is of the same moment.
    QCOMPARE(async::runSync(AdminFirestoreService::getAdminStats()), expected);
    // Reading the figures writes nothing: the statistics document still doesn't exist.
    QVERIFY(!s.f.read(QStringLiteral("app_config/stats")));
    s.writeStats(Map{{QStringLiteral("totalUsers"), 7}});
    QCOMPARE(async::runSync(AdminFirestoreService::getAdminStats()), expected);

    // The recalculation hands back the number of users alone. The other fields must keep their
    // defaults, computedAt included, or the comparison fails.
    QCOMPARE(async::runSync(AdminFirestoreService::recalculateStats()), AdminStats{.totalUsers = 40});
    const Map stored = *s.f.read(QStringLiteral("app_config/stats"));
    QCOMPARE(stored.value(QStringLiteral("totalUsers")), Value(40));
    const Map counts = stored.value(QStringLiteral("platformCounts")).toMap();
    // A shop is unknown if it has no activity or no platform. That gives 8 windows, 9 android, 8
    // linux and 15 unknown, together 40, so no shop is lost or counted twice.
    int windows = 0, android = 0, linux = 0, unknown = 0;
    for (int i = 0; i < 40; ++i) {
        const int p = i % 4;
        if (i % 7 == 0 || p == 2)
            ++unknown;
        else
            (p == 0 ? windows : p == 1 ? android : linux) += 1;
    }
    QCOMPARE(counts.value(QStringLiteral("windows")), Value(windows));
    QCOMPARE(counts.value(QStringLiteral("android")), Value(android));
    QCOMPARE(counts.value(QStringLiteral("linux")), Value(linux));
    QCOMPARE(counts.value(QStringLiteral("unknown")), Value(unknown));
    // The keys are stored in lower case; a second key in the shops' own spelling would split the
    // count.
    QVERIFY(!counts.contains(QStringLiteral("Android")));
    // The customer records are what "khata" counts, one for each shop that has such records.
    QCOMPARE(stored.value(QStringLiteral("featureUsageCounts")),
             Value(Map{{QStringLiteral("billing"), 10}, {QStringLiteral("products"), 20}, {QStringLiteral("khata"), 14}}));
    QVERIFY(stored.value(QStringLiteral("recalculatedAt")).isTimestamp());

    const AdminShareList shares = async::runSync(AdminFirestoreService::getFeatureUsageStats());
    // The first three are the stored counts divided by 40 users. No record was written for reports
    // or settings: their shares come without a count of their own.
    QCOMPARE(shares, (AdminShareList{{QStringLiteral("billing"), 0.25},
                                     {QStringLiteral("products"), 0.5},
                                     {QStringLiteral("khata"), 14 / 40.0},
                                     {QStringLiteral("reports"), 0.125},
                                     {QStringLiteral("settings"), 0.3}}));
}

// More shops than are looked up together: every one is counted once, whatever run it falls in.
// An operator's account is taken out of a figure only where that figure counted it: an
// operator who was not active today leaves today's active shops as they are, and so on. Three
// shops, registered and active an hour ago (one without an address, one with an address that
// only begins like an operator's), are in every figure whatever the operators did.
void TestAdminFirestoreService::figuresLeaveOutOnlyTheOperatorsTheyCounted_data()
{
    QTest::addColumn<qint64>("registeredAgo");
    QTest::addColumn<qint64>("activeAgo"); // seconds; negative: never active
    const qint64 day = 86400;
    QTest::newRow("active now") << qint64(5) << qint64(5);
    // The operator counts as registered and active this week but not today, so it has to come out
    // of the weekly and monthly figures while today's stay at 3.
    QTest::newRow("active yesterday") << 3 * day << day;
    // Registered too long ago for the new users and active too long ago for the week: this one
    // comes out of the total and the active month alone.
    QTest::newRow("active ten days ago") << 40 * day << 10 * day;
    // Negative stands for no activity, as 0 would be a valid age. The operator is then part of the
    // total and of no other figure.
    QTest::newRow("never active") << 40 * day << qint64(-1);
}

void TestAdminFirestoreService::figuresLeaveOutOnlyTheOperatorsTheyCounted()
{
    QFETCH(qint64, registeredAgo);
    QFETCH(qint64, activeAgo);
    Shops s; // now: 2025-03-05 14:07
    const Timestamp now = Clock::now();
    // The third address contains the whole of the desk operator's and goes on after it, so a
    // comparison by prefix would wrongly drop this shop.
    const QStringList addresses{QStringLiteral("shop@example.in"), QString(), QStringLiteral("desk@tolvex.app.in")};
    for (int i = 0; i < addresses.size(); ++i) {
        Map profile{{QStringLiteral("shopName"), QStringLiteral("Shop %1").arg(i)},
                    {QStringLiteral("createdAt"), now.addSecs(-3600)},
                    {QStringLiteral("activity"), Map{{QStringLiteral("lastActiveAt"), now.addSecs(-3600)}}}};
        if (!addresses[i].isEmpty())
            profile.insert(QStringLiteral("email"), addresses[i]);
        s.addProfile(shopId(i), std::move(profile));
    }
    {
        const backend::docdb::ServerRightsScope server;
        async::runSync(s.f.db().doc(QStringLiteral("app_config/super_admins"))
                           .set(Map{{QStringLiteral("emails"), docdb::Array{kOwnerEmail, QStringLiteral("desk@tolvex.app")}}}));
    }
    Map desk{{QStringLiteral("email"), QStringLiteral("desk@tolvex.app")}, {QStringLiteral("createdAt"), now.addSecs(-registeredAgo)}};
    // Without the map the profile has no last activity, which is not the same as a very old one.
    if (activeAgo >= 0)
        desk.insert(QStringLiteral("activity"), Map{{QStringLiteral("lastActiveAt"), now.addSecs(-activeAgo)}});
    s.addProfile(QStringLiteral("desk"), std::move(desk));
    s.asAdmin(); // the owner has no profile of its own here

    // The same in all rows: the three shops alone, whatever the operator added to the raw counts.
    const AdminStats expected{.totalUsers = 3, .activeToday = 3, .activeThisWeek = 3, .activeThisMonth = 3,
                              .newUsersToday = 3, .newUsersThisWeek = 3, .computedAt = now};
    QCOMPARE(async::runSync(AdminFirestoreService::getAdminStats()), expected);
}

void TestAdminFirestoreService::recalculationCountsEveryShopOfAManyShopPlatform()
{
    Shops s;
    constexpr int kShops = 150;
    s.addNumbered(kShops);
    const Timestamp now = Clock::now();
    int billed = 0, withProducts = 0;
    for (int i = 0; i < kShops; ++i) {
        const QString uid = QStringLiteral("shop%1").arg(i, 4, 10, QLatin1Char('0'));
        // The increment is reached just when the remainder fits, and its result is never 0, so it
        // doesn't change the condition. This ends with 30 shops billed and 50 with products.
        if (i % 5 == 0 && ++billed)
            s.addRecord(uid, QStringLiteral("bills"), now);
        if (i % 3 == 1 && ++withProducts)
            s.addRecord(uid, QStringLiteral("products"), now);
    }
    // Shop 149 comes last, so a final run that isn't full and gets dropped would leave khata at 0
    // instead of 1.
    s.addRecord(QStringLiteral("shop0149"), QStringLiteral("customers"), now); // the very last shop
    s.asAdmin();
    QCOMPARE(async::runSync(AdminFirestoreService::recalculateStats()).totalUsers, kShops);
    QCOMPARE(s.f.read(QStringLiteral("app_config/stats"))->value(QStringLiteral("featureUsageCounts")),
             Value(Map{{QStringLiteral("billing"), billed}, {QStringLiteral("products"), withProducts}, {QStringLiteral("khata"), 1}}));
}

void TestAdminFirestoreService::platformAndFeatureFiguresFromTheStoredDocument()
{
    Shops s;
    s.asAdmin();
    // What the two reads answer while there is no statistics document: a single unknown platform
    // with 0, and all five features with a share of 0, settings included.
    const AdminCountList unknownOnly{{QStringLiteral("unknown"), 0}};
    const AdminShareList zeros{{QStringLiteral("billing"), 0.0}, {QStringLiteral("products"), 0.0}, {QStringLiteral("khata"), 0.0},
                               {QStringLiteral("reports"), 0.0}, {QStringLiteral("settings"), 0.0}};
    QCOMPARE(async::runSync(AdminFirestoreService::getPlatformStats()), unknownOnly);
    QCOMPARE(async::runSync(AdminFirestoreService::getFeatureUsageStats()), zeros);

    s.writeStats(Map{{QStringLiteral("platformCounts"),
                      Map{{QStringLiteral("windows"), 3}, {QStringLiteral("ios"), 0}, {QStringLiteral("web"), 2.9}}}});
    // A platform with a count of 0 is left out, and a fraction is cut off, not rounded: 2.9
    // becomes 2.
    QCOMPARE(async::runSync(AdminFirestoreService::getPlatformStats()),
             (AdminCountList{{QStringLiteral("windows"), 3}, {QStringLiteral("web"), 2}}));
    // No total stored counts as 1 user.
    QCOMPARE(async::runSync(AdminFirestoreService::getFeatureUsageStats())[4].second, 0.3);

    // A count stored as text fails the whole read: no figure is made up in its place.
    s.writeStats(Map{{QStringLiteral("platformCounts"), Map{{QStringLiteral("windows"), 3}, {QStringLiteral("web"), QStringLiteral("2")}}}});
    QVERIFY_THROWS_EXCEPTION(std::exception, async::runSync(AdminFirestoreService::getPlatformStats()));

    // With a stored total of 0 there is nothing to divide by: the shares of billing and products
    // come out as 0 despite their counts of 5, and settings keeps its 0.3.
    s.writeStats(Map{{QStringLiteral("totalUsers"), 0},
                     {QStringLiteral("featureUsageCounts"), Map{{QStringLiteral("billing"), 5}, {QStringLiteral("products"), 5}}}});
    AdminShareList settingsOnly = zeros;
    settingsOnly[4].second = 0.3;
    QCOMPARE(async::runSync(AdminFirestoreService::getFeatureUsageStats()), settingsOnly);
}

// Each refusal reaches the caller, which says so: never an empty list, no user or zero figures;
// and each leaves its debug line.
void TestAdminFirestoreService::aShopIsRefusedEveryAdminRead()
{
    Shops s;
    s.addNumbered(3);
    // The document has to exist before the shop signs in, so that the reads have something to be
    // refused, and its total of 3 is checked again at the end.
    s.writeStats(Map{{QStringLiteral("totalUsers"), 3}, {QStringLiteral("platformCounts"), Map{{QStringLiteral("windows"), 3}}}});
    s.f.signIn(shopId(1), QStringLiteral("shop1@example.in"));
    struct Read {
        const char *logged;
        std::function<void()> read;
    };
    // The calls are wrapped in lambdas so that each one starts inside the loop, after its expected
    // message is set up.
    const std::vector<Read> reads{
        {"Failed to get users: ", [] { async::runSync(AdminFirestoreService::getAllUsers(25)); }},
        {"Failed to get users: ", [] { async::runSync(AdminFirestoreService::getAllUsers(25, QStringLiteral("shop"))); }},
        {"Failed to get recent users: ", [] { async::runSync(AdminFirestoreService::getRecentUsers()); }},
        {"Failed to get user: ", [] { async::runSync(AdminFirestoreService::getUser(shopId(2))); }},
        {"Failed to get stats: ", [] { async::runSync(AdminFirestoreService::getAdminStats()); }},
        {"Failed to get platform stats: ", [] { async::runSync(AdminFirestoreService::getPlatformStats()); }},
        {"Failed to get feature usage stats: ", [] { async::runSync(AdminFirestoreService::getFeatureUsageStats()); }},
        {"Failed to recalculate stats: ", [] { async::runSync(AdminFirestoreService::recalculateStats()); }},
    };
    for (const auto &[logged, read] : reads) {
        const QString name = QString::fromLatin1(logged);
        // Has to come before the read. Qt Test also fails the test if an announced message doesn't
        // appear, so this checks that the line is logged and not just tolerated.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^❌ AdminFirestore: ") + QRegularExpression::escape(name)));
        // Starts empty for each read: one that returns normally leaves it so, and the comparison
        // with PermissionDenied fails.
        std::optional<docdb::DocDbError::Code> code;
        try {
            read();
        } catch (const docdb::DocDbError &error) {
            code = error.code();
        }
        QVERIFY2(code == docdb::DocDbError::Code::PermissionDenied, logged);
    }
    // The refused recalculation must not have touched the stored figures.
    QCOMPARE(s.f.read(QStringLiteral("app_config/stats"))->value(QStringLiteral("totalUsers")), Value(3));
}

void TestAdminFirestoreService::analyticsFiguresWaitForTheRecalculation()
{
    Shops s;
    s.addNumbered(4, [](int i, Map &profile) {
        profile.insert(QStringLiteral("activity"), Map{{QStringLiteral("platform"), i == 0 ? QStringLiteral("web") : QStringLiteral("windows")}});
    });
    AdminConsoleProviders &providers = adminConsoleProviders(s.f.scope());
    providers.platformStats.ensureLoaded();
    // The value arrives asynchronously; the macro keeps the event loop running while it waits,
    // which a plain QVERIFY wouldn't do.
    QTRY_VERIFY(providers.platformStats.value().hasData());
    QCOMPARE(providers.platformStats.value().value(),
             (AdminCountList{{QStringLiteral("web"), 1}, {QStringLiteral("windows"), 3}}));
    // The test hasn't asked for the recalculation itself, so loading the platform figures must
    // have started it and waited for it.
    QVERIFY(providers.analyticsRecalc.value().hasData());

    // A shop registered later shows only after the next recalculation.
    s.addNumbered(6, {}, 4);
    // Loads the platform figures again while the recalculation keeps its result, so they come from
    // the same stored document: the last entry is still windows with 3.
    providers.platformStats.invalidate();
    QTRY_VERIFY(providers.platformStats.value().hasData());
    QCOMPARE(providers.platformStats.value().value().back().second, 3);
    // Both have to be invalidated: the recalculation to count the shops anew, the platform figures
    // to read what it stored.
    providers.analyticsRecalc.invalidate();
    providers.platformStats.invalidate();
    QTRY_VERIFY(providers.platformStats.value().hasData());
    // The six later shops were written without activity and so appear as unknown; the entries
    // counted before keep their numbers.
    QCOMPARE(providers.platformStats.value().value(),
             (AdminCountList{{QStringLiteral("web"), 1}, {QStringLiteral("windows"), 3}, {QStringLiteral("unknown"), 6}}));
}

QTEST_MAIN(TestAdminFirestoreService)
#include "tst_admin_firestore_service.moc"
