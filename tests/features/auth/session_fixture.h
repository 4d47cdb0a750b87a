#pragma once

// The session holder on the embedded account services: an AccountFixture scope with short
// session waits, hooks that record what the session asked of its neighbours, and helpers to
// start the holder with or without a remembered user.

#include "backend/functions/database_documents.h"
#include "core/config/merchant_upi.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/providers/session_hooks.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "router/route_table.h"
#include "support/account_fixture.h"
#include "support/test_database.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace tolvex::test {

inline const QString kEmail = QStringLiteral("asha@shop.in");
inline const QString kPassword = QStringLiteral("s3cret-pass");

// A plain page of a test route table.
inline RouteDef route(const QString &pattern, PageBuilder build)
{
    RouteDef def;
    def.pattern = pattern;
    def.build = std::move(build);
    return def;
}

// The widget of that object name under `root`, or null with a warning that names it.
template<typename T = QWidget>
T *findNamed(const QWidget *root, const char *name)
{
    T *found = root ? root->findChild<T *>(QLatin1String(name)) : nullptr;
    if (!found)
        qWarning("no widget named %s", name);
    return found;
}

// Waits short enough for tests; each test may change them before the session starts.
inline SessionTimings quickTimings()
{
    SessionTimings t;
    t.fallbackA = std::chrono::milliseconds(5000);
    t.fallbackB = std::chrono::milliseconds(10000);
    t.profileReadTimeout = std::chrono::milliseconds(10000);
    t.desktopLinkLimit = std::chrono::seconds(600);
    t.pushTokenCleanup = std::chrono::milliseconds(5000);
    return t;
}

class SessionFixture {
public:
    explicit SessionFixture(SessionTimings timings = quickTimings())
    {
        scope().install(std::make_unique<SessionTimings>(timings));
        SessionHooks &h = scope().get<SessionHooks>();
        h.invalidateSettingsProviders = [this] { calls << QStringLiteral("settings"); };
        h.resetThemeToDefault = [this] { calls << QStringLiteral("theme reset"); };
        h.setPaymentShopName = [this](const QString &name) { calls << QStringLiteral("shop name ") + name; };
        h.startNotificationListener = [this](const QString &uid) { calls << QStringLiteral("toasts on ") + uid; };
        h.stopNotificationListener = [this] { calls << QStringLiteral("toasts off"); };
    }

    AccountFixture &accounts() { return m_accounts; }
    state::AppScope &scope() { return m_accounts.scope(); }
    docdb::DocumentDatabase &db() { return m_accounts.database(); }
    identity::IdentityClient &identity() { return m_accounts.identity(); }

    // The holder, built on first use (its start-up begins then).
    FirebaseAuthNotifier &session() { return scope().get<FirebaseAuthNotifier>(); }
    const AuthState &state() { return session().state(); }

    // Installs a holder of a derived type (with a different profile read) before first use.
    template<typename T>
    T &installSession()
    {
        auto made = std::make_unique<T>(scope());
        T &raw = *made;
        scope().install<FirebaseAuthNotifier>(std::move(made));
        return raw;
    }

    // Makes the session's pending timer of that name fire now and waits until it has: its
    // fall-backs ("authFallbackA": settle with the identity client's own user, "authFallbackB":
    // give up loading) and the newest desktop link's limit ("desktopLinkLimit").
    bool fireTimer(const char *name)
    {
        const auto timers = session().findChildren<QTimer *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        if (timers.isEmpty() || !timers.last()->isActive())
            return false;
        QSignalSpy fired(timers.last(), &QTimer::timeout);
        timers.last()->start(0);
        return fired.wait(test::kWaitMs) || fired.count() > 0;
    }

    // Waits until the identity client has told every listener of its latest user: a listener
    // added now hears it after those added before it.
    bool waitForAuthEvents()
    {
        bool heard = false;
        auto subscription = identity().listenAuthState([&heard](const std::optional<identity::User> &) { heard = true; });
        const bool done = QTest::qWaitFor([&heard] { return heard; }, test::kWaitMs);
        subscription.remove();
        return done;
    }

    // Waits until the session is settled (not loading).
    bool settle(int ms = test::kWaitMs)
    {
        return QTest::qWaitFor([&] { return !state().isLoading; }, ms);
    }

    // An account with a profile document (`profile` merged over a set-up shop), signed in on the
    // identity client and remembered as after an earlier run of the program.
    QString rememberedUser(const docdb::Map &profile)
    {
        const QString uid = m_accounts.createAccount(kEmail, kPassword);
        async::runSync(identity().signInWithEmailAndPassword(kEmail, kPassword));
        if (!profile.isEmpty())
            writeProfile(uid, profile);
        m_accounts.restartIdentityClient();
        return uid;
    }

    // An account with a set-up shop ("Asha Stores"); nobody is signed in afterwards.
    QString accountWithShop(const QString &password = kPassword)
    {
        const QString uid = m_accounts.createAccount(kEmail, password);
        async::runSync(identity().signInWithEmailAndPassword(kEmail, password));
        writeProfile(uid, {{QStringLiteral("shopName"), QStringLiteral("Asha Stores")}, {QStringLiteral("isShopSetupComplete"), true}});
        async::runSync(identity().signOut());
        return uid;
    }

    // The profile as registration leaves it, registered now (not long enough ago for the
    // satisfaction survey to be offered), unless `profile` says when.
    void writeProfile(const QString &uid, const docdb::Map &profile)
    {
        async::runSync(db().doc(QStringLiteral("users/") + uid).set(test::registeredProfile(profile, Clock::now())));
    }

    // Runs a command to its end.
    template<typename T>
    T run(QCoro::Task<T> task)
    {
        return async::runSync(std::move(task));
    }

    // The database as the server side sees it, past the client access rules.
    std::optional<docdb::Map> serverRead(const QString &path) { return async::runSync(server().get(path)); }
    void serverUpdate(const QString &path, docdb::Map fields) { async::runSync(server().update(path, std::move(fields))); }
    void serverRemove(const QString &path) { async::runSync(server().removeTree(path)); }
    backend::DatabaseDocuments &server()
    {
        if (!m_server)
            m_server = std::make_unique<backend::DatabaseDocuments>(db());
        return *m_server;
    }

    QStringList calls;

private:
    AccountFixture m_accounts;
    std::unique_ptr<backend::DatabaseDocuments> m_server;
};

} // namespace tolvex::test
