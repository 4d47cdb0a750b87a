#include "features/auth/providers/auth_provider.h"

#include "core/config/merchant_upi.h"
#include "core/services/offline_storage_service.h"
#include "features/auth/providers/auth_provider_internal.h"
#include "features/auth/providers/desktop_link_state.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <stdexcept>

namespace tolvex {

using docdb::Map;
using docdb::Value;

namespace session {

identity::IdentityClient &identityClient(state::AppScope &scope) { return scope.get<identity::IdentityClient>(); }

docdb::DocumentDatabase &database(state::AppScope &scope)
{
    auto *db = scope.find<docdb::DocumentDatabase>();
    if (!db)
        throw std::logic_error("The application scope has no document database");
    return *db;
}

functions::FunctionsClient &functionsClient(state::AppScope &scope) { return scope.get<functions::FunctionsClient>(); }
http::HttpClient &httpClient(state::AppScope &scope) { return scope.get<http::HttpClient>(); }
SessionHooks &hooks(state::AppScope &scope) { return scope.get<SessionHooks>(); }
const SessionTimings &timings(state::AppScope &scope) { return scope.get<SessionTimings>(); }

functions::CallOptions accountFunctionOptions()
{
    functions::CallOptions options;
    options.region = DeploymentConfig::current().functionsRegion;
    return options;
}

QString profilePath(const QString &uid) { return QStringLiteral("users/") + uid; }

void startNamedTimer(QObject *owner, const QString &name, std::chrono::milliseconds after, std::function<void()> run)
{
    auto *timer = new QTimer(owner);
    timer->setObjectName(name);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(run));
    QObject::connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
    timer->start(after);
}

} // namespace session

namespace {

using session::kComponent;

const QString kSlowLinkNotice = QStringLiteral("The connection is slow. Your shop is still loading…");
// How many whole waits in a row a profile read may go on while nothing arrives from a hosted
// database that has not been found unreachable (its link's first answers still on their way).
constexpr int kQuietWaits = 3;

// Typed reads of the profile document: a missing or null key is absent; any other type than the
// expected one fails the load.
[[noreturn]] void wrongType(const QString &key, const Value &value, const char *expected)
{
    throw std::runtime_error(QStringLiteral("Profile field \"%1\" holds %2, not %3")
                                 .arg(key, Value::typeName(value.type()), QString::fromLatin1(expected))
                                 .toStdString());
}

std::optional<QString> authTextField(const Map &doc, const QString &key)
{
    const Value &value = doc.value(key);
    if (value.isNull())
        return std::nullopt;
    if (!value.isString())
        wrongType(key, value, "text");
    return value.toString();
}

bool boolField(const Map &doc, const QString &key)
{
    const Value &value = doc.value(key);
    if (value.isNull())
        return false;
    if (!value.isBool())
        wrongType(key, value, "a flag");
    return value.toBool();
}

// The profile's last activity stamp; none when it has none (of any readable kind).
std::optional<Timestamp> storedLastActiveAt(const Map &doc)
{
    const Value &activity = doc.value(QStringLiteral("activity"));
    if (!activity.isMap())
        return std::nullopt;
    const Value &stamp = activity.toMap().value(QStringLiteral("lastActiveAt"));
    return stamp.isTimestamp() ? std::optional<Timestamp>(stamp.toTimestamp()) : std::nullopt;
}

std::optional<Timestamp> timeField(const Map &doc, const QString &key)
{
    const Value &value = doc.value(key);
    if (value.isNull())
        return std::nullopt;
    if (!value.isTimestamp())
        wrongType(key, value, "a timestamp");
    return value.toTimestamp();
}

Map mapField(const Map &doc, const QString &key)
{
    const Value &value = doc.value(key);
    if (value.isNull())
        return {};
    if (!value.isMap())
        wrongType(key, value, "a map");
    return value.toMap();
}

bool isGoogleUser(const identity::User &user) { return user.hasProvider(QString::fromLatin1(identity::kGoogleProvider)); }

// The profile of an account whose document does not exist yet.
UserModel freshProfile(const identity::User &user)
{
    UserModel::Fields f;
    f.id = user.uid;
    f.ownerName = user.displayName;
    f.email = user.email;
    f.createdAt = Clock::now();
    return UserModel(std::move(f));
}

UserModel profileFromDocument(const identity::User &user, const Map &doc, bool emailVerified)
{
    UserModel::Fields f;
    f.id = user.uid;
    f.shopName = authTextField(doc, QStringLiteral("shopName")).value_or(QString());
    f.ownerName = authTextField(doc, QStringLiteral("ownerName")).value_or(QString());
    f.phone = authTextField(doc, QStringLiteral("phone")).value_or(QString());
    f.email = user.email;
    f.address = authTextField(doc, QStringLiteral("address"));
    f.gstNumber = authTextField(doc, QStringLiteral("gstNumber"));
    f.shopLogoPath = authTextField(doc, QStringLiteral("shopLogoPath"));
    f.profileImagePath = authTextField(doc, QStringLiteral("profileImagePath"));
    f.upiId = authTextField(doc, QStringLiteral("upiId"));
    f.photoUrl = authTextField(doc, QStringLiteral("photoUrl")).value_or(user.photoUrl);
    // The stored currency and time zone are not used: the shop always works in these.
    authTextField(doc, QStringLiteral("currency"));
    authTextField(doc, QStringLiteral("timezone"));
    f.settings = UserSettings::fromMap(mapField(doc, QStringLiteral("settings")));
    f.phoneVerified = boolField(doc, QStringLiteral("phoneVerified"));
    f.emailVerified = emailVerified;
    f.phoneVerifiedAt = timeField(doc, QStringLiteral("phoneVerifiedAt"));
    f.createdAt = timeField(doc, QStringLiteral("createdAt")).value_or(Clock::now());
    return UserModel(std::move(f));
}

AuthState signedInState(const identity::User &user, std::optional<UserModel> profile, bool shopSetUp, bool emailVerified)
{
    AuthState state;
    state.status = AuthStatus::authenticated;
    state.firebaseUser = user;
    state.user = std::move(profile);
    state.isLoggedIn = true;
    state.isShopSetupComplete = shopSetUp;
    state.isEmailVerified = emailVerified;
    return state;
}

} // namespace

FirebaseAuthNotifier::FirebaseAuthNotifier(state::AppScope &scope)
    : m_scope(scope), m_state(AuthState::initial()), m_link(std::make_unique<Link>())
{
    const SessionTimings &timings = session::timings(scope);
    session::startNamedTimer(this, QStringLiteral("authFallbackA"), timings.fallbackA,
                             [this] { async::fireAndForget(fallbackA(), QStringLiteral("Auth fall-back")); });
    session::startNamedTimer(this, QStringLiteral("authFallbackB"), timings.fallbackB, [this] { fallbackB(); });
    m_authSubscription = session::identityClient(scope).listenAuthState(
        [this](const std::optional<identity::User> &user) { onAuthEvent(user); });
    // The identity service refused to renew the session: the shop is signed out for good, as a
    // sign-out would, and told why, instead of working on with a token nobody accepts.
    connect(&session::identityClient(scope), &identity::IdentityClient::sessionEnded, this,
            [this](const QString &code) { async::fireAndForget(endRevokedSession(code), QStringLiteral("Session end")); });
}

FirebaseAuthNotifier::~FirebaseAuthNotifier()
{
    m_authSubscription.remove();
    m_link->stop();
}

void FirebaseAuthNotifier::setState(AuthState next)
{
    if (next == m_state)
        return;
    m_state = std::move(next);
    Q_EMIT changed();
}

void FirebaseAuthNotifier::clearError() { update({}); }

void FirebaseAuthNotifier::setError(const QString &message) { update({.error = message}); }

void FirebaseAuthNotifier::onAuthEvent(const std::optional<identity::User> &user)
{
    if (!user) {
        if (m_hasUser && !m_isSigningOut)
            return; // the client dropped the user on its own: the session stays as it is
        m_authResolved = true;
        m_isSigningOut = false;
        m_signedOutThisRun = true;
        AuthState signedOut = AuthState::signedOut();
        signedOut.error = std::exchange(m_refusedAtStart, std::nullopt);
        setState(std::move(signedOut));
        return;
    }
    m_refusedAtStart.reset();
    if (m_authResolved && !m_forceProfileReload)
        return;
    m_authResolved = true;
    m_forceProfileReload = false;
    m_hasUser = true;
    async::fireAndForget(loadUserProfile(*user), QStringLiteral("Auth profile load"));
}

QCoro::Task<> FirebaseAuthNotifier::endRevokedSession(QString code)
{
    const QString why = code == QLatin1String("USER_DISABLED") ? QStringLiteral("This account has been disabled.")
                                                                : QStringLiteral("Session expired. Please try again.");
    if (!m_hasUser) {
        // Refused while the remembered session was being confirmed at start: nothing to sign
        // out, but the sign-in screen says why, as it does after a refusal during a run.
        if (m_authResolved && !m_state.isLoading)
            setError(why);
        else
            m_refusedAtStart = why;
        co_return;
    }
    if (m_isSigningOut)
        co_return;
    const session::LifeGuard guard(m_life);
    auto ending = signOut();
    co_await std::move(ending);
    if (guard.alive())
        setError(why);
}

QCoro::Task<> FirebaseAuthNotifier::fallbackA()
{
    if (!m_state.isLoading || m_hasUser || m_authResolved)
        co_return;
    // A remembered session still being confirmed is the auth-state listener's to answer: read
    // now, its profile would be refused, and the answer that follows the confirmation ignored.
    if (!session::identityClient(m_scope).isSettled())
        co_return;
    m_authResolved = true;
    const session::LifeGuard guard(m_life);
    bool failed = false;
    try {
        const auto user = session::identityClient(m_scope).currentUser();
        if (!user) {
            setState(AuthState::signedOut());
            co_return;
        }
        auto load = loadUserProfile(*user);
        co_await std::move(load);
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("Auth timeout handler error: ") + QString::fromUtf8(error.what()));
        failed = true;
    }
    if (failed && guard.alive())
        setState(AuthState::signedOut());
}

void FirebaseAuthNotifier::fallbackB()
{
    if (m_state.isLoading)
        setState(AuthState::signedOut());
}

QCoro::Task<docdb::DocumentSnapshot> FirebaseAuthNotifier::readProfileDocument(QString uid)
{
    docdb::DocumentDatabase &database = session::database(m_scope);
    // A till new to a shop whose documents are hosted holds nothing of it yet: the shop's own
    // profile decides whether it is set up, never the empty local copy.
    co_await database.whenProfileFollowed();
    auto read = database.doc(session::profilePath(uid)).get();
    co_return co_await std::move(read);
}

QCoro::Task<> FirebaseAuthNotifier::loadUserProfile(identity::User user)
{
    if (m_isLoadingProfile)
        co_return;
    m_isLoadingProfile = true;
    const session::LifeGuard guard(m_life);
    debugLog::line(QStringLiteral("🔄"), kComponent, QStringLiteral("_loadUserProfile: START for ") + user.uid);
    QString failure;
    try {
        auto apply = applyProfile(user);
        co_await std::move(apply);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!guard.alive())
        co_return;
    m_isLoadingProfile = false;
    if (failure.isNull())
        co_return;
    debugLog::failure(kComponent, QStringLiteral("Error loading user profile: ") + failure);
    AuthState failed = signedInState(user, std::nullopt, false, false);
    failed.error = QStringLiteral("Failed to load user profile");
    setState(std::move(failed));
    refreshSettingsProviders();
    if (session::database(m_scope).sharedUpstream())
        async::fireAndForget(reloadWhenProfileArrives(user.uid), QStringLiteral("Auth profile load"));
}

QCoro::Task<docdb::DocumentSnapshot> FirebaseAuthNotifier::readProfileWhileItArrives(QString uid)
{
    const session::LifeGuard guard(m_life);
    const std::chrono::milliseconds patience = session::timings(m_scope).profileReadTimeout;
    int quietWaits = 0;
    for (;;) {
        const std::uint64_t heard = session::database(m_scope).upstreamHeard();
        try {
            auto read = async::withTimeout(readProfileDocument(uid), patience);
            co_return co_await std::move(read);
        } catch (const async::TimeoutError &) {
            if (!guard.alive())
                throw;
            // A read of this computer's copy that hangs, a hosted database found unreachable, or
            // one that stays silent for a while: the read has failed.
            const docdb::DocumentDatabase &database = session::database(m_scope);
            if (!database.sharedUpstream())
                throw;
            if (database.upstreamHeard() != heard)
                quietWaits = 0; // the shop's records are arriving
            else if (!database.upstreamReachable() || ++quietWaits >= kQuietWaits)
                throw;
        }
        // The shop's records are on their way, slowly: the wait goes on, and says why.
        if (m_state.notice != kSlowLinkNotice)
            update({.notice = kSlowLinkNotice});
    }
}

QCoro::Task<> FirebaseAuthNotifier::reloadWhenProfileArrives(QString uid)
{
    const session::LifeGuard guard(m_life);
    try {
        auto arriving = session::database(m_scope).whenProfileFollowed();
        co_await std::move(arriving);
    } catch (const docdb::DatabaseClosedError &) {
        co_return; // the database went first: nothing to load into
    }
    // Still the failed load of the same account, with nobody loading it already.
    if (!guard.alive() || !m_state.profileLoadFailed() || !m_state.firebaseUser || m_state.firebaseUser->uid != uid)
        co_return;
    auto again = retryProfileLoad();
    co_await std::move(again);
}

// Steps that may fail the load; the caller turns a failure into the error state.
QCoro::Task<> FirebaseAuthNotifier::applyProfile(identity::User user)
{
    const session::LifeGuard guard(m_life);
    auto read = readProfileWhileItArrives(user.uid);
    const docdb::DocumentSnapshot snapshot = co_await std::move(read);
    if (!guard.alive())
        co_return;
    debugLog::info(kComponent, QStringLiteral("_loadUserProfile: document exists=") + (snapshot.exists() ? QStringLiteral("true") : QStringLiteral("false")));
    // Verification is the identity service's word, never a field the client wrote.
    const bool emailVerified = isGoogleUser(user) || user.emailVerified;
    if (SessionHooks &hooks = session::hooks(m_scope); hooks.uploadPendingErrors)
        hooks.uploadPendingErrors();

    if (!snapshot.exists()) {
        // Payment requests carry only this shop's own UPI id, and it has none yet.
        MerchantUpi::set(QString());
        setState(signedInState(user, freshProfile(user), false, emailVerified));
        refreshSettingsProviders();
        co_return;
    }

    const Map doc = snapshot.data();
    const bool shopSetUp = boolField(doc, QStringLiteral("isShopSetupComplete"))
        || !authTextField(doc, QStringLiteral("shopName")).value_or(QString()).isEmpty();
    UserModel profile = profileFromDocument(user, doc, emailVerified);

    debugLog::info(kComponent, QStringLiteral("_loadUserProfile: loading settings from the cloud"));
    auto settings = OfflineStorageService::loadAllSettingsFromCloud();
    co_await std::move(settings);
    if (!guard.alive())
        co_return;
    debugLog::info(kComponent, QStringLiteral("_loadUserProfile: settings loaded"));

    const std::optional<QString> upiId = profile.upiId();
    setState(signedInState(user, std::move(profile), shopSetUp, emailVerified));

    SessionHooks &hooks = session::hooks(m_scope);
    if (hooks.setPaymentShopName)
        hooks.setPaymentShopName(authTextField(doc, QStringLiteral("shopName")).value_or(QString()));
    refreshSettingsProviders();
    debugLog::success(kComponent, QStringLiteral("_loadUserProfile: State set isLoggedIn=true, isShopSetup=")
                                      + (shopSetUp ? QStringLiteral("true") : QStringLiteral("false")));
    if (hooks.stampSessionActivity)
        hooks.stampSessionActivity(user.uid, storedLastActiveAt(doc), m_signedOutThisRun);
    if (hooks.initPushToken)
        async::fireAndForget(hooks.initPushToken(user.uid), QStringLiteral("Push token"));
    if (hooks.startNotificationListener)
        hooks.startNotificationListener(user.uid);
    // The shop's own id, or none: never an earlier shop's or the remote configuration's.
    MerchantUpi::set(upiId.value_or(QString()));
}

QCoro::Task<> FirebaseAuthNotifier::retryProfileLoad()
{
    const auto user = session::identityClient(m_scope).currentUser();
    if (!user) {
        setState(AuthState::signedOut());
        co_return;
    }
    update({.isLoading = true});
    auto load = loadUserProfile(*user);
    co_await std::move(load);
}

QCoro::Task<> FirebaseAuthNotifier::whenLoaded()
{
    QPointer<FirebaseAuthNotifier> self(this);
    while (self && self->m_state.isLoading) {
        if (!co_await async::nextUnlessDestroyed(self.data(), &FirebaseAuthNotifier::changed))
            co_return;
    }
}

void FirebaseAuthNotifier::refreshSettingsProviders()
{
    // In a later turn of the event loop, after every watcher has seen the new state.
    QTimer::singleShot(0, this, [this] {
        if (auto &invalidate = session::hooks(m_scope).invalidateSettingsProviders)
            invalidate();
    });
}

// ------------------------------------------------------------------------------ derived providers

CurrentUserProvider::CurrentUserProvider(state::AppScope &scope)
{
    auto &session = scope.get<FirebaseAuthNotifier>();
    set(session.state().user);
    QObject::connect(&session, &FirebaseAuthNotifier::changed, this, [this, &session] { set(session.state().user); });
}

IsDemoModeProvider::IsDemoModeProvider(state::AppScope &scope)
{
    auto &session = scope.get<FirebaseAuthNotifier>();
    set(session.state().isDemoMode);
    QObject::connect(&session, &FirebaseAuthNotifier::changed, this, [this, &session] { set(session.state().isDemoMode); });
}

AuthErrorProvider::AuthErrorProvider(state::AppScope &scope)
{
    auto &session = scope.get<FirebaseAuthNotifier>();
    set(session.state().error);
    QObject::connect(&session, &FirebaseAuthNotifier::changed, this, [this, &session] { set(session.state().error); });
}

} // namespace tolvex
