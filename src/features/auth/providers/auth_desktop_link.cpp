// The browser-linked desktop sign-in: a pending session document for a short link code, the
// sign-in page opened with that code, and the custom token that the page's function puts into
// the session document for this device alone.

#include "features/auth/providers/auth_provider.h"

#include "features/auth/providers/auth_provider_internal.h"
#include "features/auth/providers/desktop_link_state.h"
#include "features/auth/services/desktop_link.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QPointer>

namespace tolvex {

namespace {

using session::kComponent;

// Only the key in the copied context changes, so whatever else the context holds is handed back as
// it was. When the key is already the wanted one, setAuthContext is not called at all.
void setDeviceKey(docdb::DocumentDatabase &db, const QString &key)
{
    docdb::AuthContext auth = db.authContext();
    if (auth.deviceKey == key)
        return;
    auth.deviceKey = key;
    db.setAuthContext(auth);
}

} // namespace

// Runs in two stages, the browser link and then the wait for the state to catch up. False from
// either one is the result, with the error text left in the state by the link's own handlers.
QCoro::Task<bool> FirebaseAuthNotifier::signInWithGoogle()
{
    // Both flags are set before the link starts, so they are in place by the time the identity
    // client signs the user in.
    m_forceProfileReload = true;
    m_hasUser = false;
    auto link = signInDesktop();
    if (!co_await std::move(link))
        co_return false;
    // The link ends when the identity service has signed the user in; the shop's profile is read
    // after that. A caller that goes on to the shop's pages finds the session with it, as after a
    // registration.
    auto signedIn = whenSignedIn();
    co_return co_await std::move(signedIn);
}

// Compares the identity client's user with the published state and sleeps until the next change
// while they differ. If the client has uid B and the state still shows uid A, the loop goes on
// waiting. A user who has gone, or a notifier that is destroyed, ends it with false.
QCoro::Task<bool> FirebaseAuthNotifier::whenSignedIn()
{
    // The pointer turns null when the notifier is destroyed, so the loop condition is tested
    // before members are touched again after a wait.
    QPointer<FirebaseAuthNotifier> self(this);
    while (self) {
        const std::optional<identity::User> current = session::identityClient(self->m_scope).currentUser();
        if (!current)
            co_return false; // signed out meanwhile
        const AuthState &state = self->m_state;
        if (state.isLoggedIn && state.firebaseUser && state.firebaseUser->uid == current->uid)
            co_return true;
        // Nothing suspends between the check above and this wait.
        auto next = async::nextUnlessDestroyed(self.data(), &FirebaseAuthNotifier::changed);
        if (!co_await std::move(next))
            co_return false;
    }
    co_return false;
}

// Writes the session document, publishes the address, starts the timer and the listener, then
// sleeps until one of the handlers completes the link. True means that onLinkSnapshot signed the
// user in.
QCoro::Task<bool> FirebaseAuthNotifier::signInDesktop()
{
    // Taken before the first suspension; alive() must be asked after a wait before members are
    // used again.
    const session::LifeGuard guard(m_life);
    debugLog::info(kComponent, QStringLiteral("Starting the web-based desktop sign-in"));
    // A link still pending is replaced by the new one.
    if (m_link->isOpen()) {
        // The earlier signInDesktop call is still waiting on this completion; false lets it return
        // instead of staying suspended.
        m_link->stop();
        m_link->completion->complete(false);
    }
    // The number tells this link's late callbacks from those of a newer one: a timer started for
    // link 3 does nothing once the counter is 4.
    const int generation = ++m_link->generation;
    std::shared_ptr<LinkCompletion> completion;
    try {
        // The code is shown to the user on both sides but never written to the log.
        const QString code = desktopLink::generateLinkCode();
        debugLog::info(kComponent, QStringLiteral("Link code created"));
        const auto limit = session::timings(m_scope).desktopLinkLimit;
        // The document and the local timer share one limit. With 300000 ms, expiresAt lies 300 s
        // from now, while the timer starts counting only after the write has finished.
        const Timestamp expiresAt = Clock::now().addMillis(limit.count());
        const QString deviceKey = desktopLink::generateDeviceKey();
        docdb::DocumentDatabase &db = session::database(m_scope);
        // The key is set on the database before the write, and the path and the deviceKeyHash
        // field below are derived from the same key.
        setDeviceKey(db, deviceKey);
        docdb::Map sessionDoc{{QStringLiteral("status"), QStringLiteral("pending")},
                              {QStringLiteral("createdAt"), docdb::Value::serverTimestamp()},
                              {QStringLiteral("expiresAt"), expiresAt},
                              {QStringLiteral("deviceId"), desktopLink::deviceId()},
                              {QStringLiteral("deviceKeyHash"), docdb::deviceKeyDigest(deviceKey)},
                              {QStringLiteral("linkCodeHash"), desktopLink::linkCodeDigest(code)}};
        const QString sessionPath = desktopLink::sessionPath(code, deviceKey);
        auto write = db.doc(sessionPath).set(std::move(sessionDoc));
        co_await std::move(write);
        if (!guard.alive())
            co_return false;

        const QString address = desktopLink::signInUrl(code).toString(QUrl::FullyEncoded);
        // Published only after the write has succeeded, so no address is offered for a session
        // document that could not be stored.
        update({.desktopLinkCode = code,
                .desktopLinkExpiresAt = expiresAt,
                .desktopLoginUrl = std::optional<QString>(address)});
        debugLog::info(kComponent, QStringLiteral("Sign-in address set; waiting for the token"));

        // Held here as well as in m_link: a newer sign-in replaces m_link->completion, but this
        // call must go on waiting for its own.
        completion = std::make_shared<LinkCompletion>(this);
        m_link->sessionPath = sessionPath;
        m_link->completion = completion;
        m_link->timerActive = true;
        // Both conditions are needed: the generation rules out an older link's timer, and
        // timerActive rules out a link whose watching has already failed.
        session::startNamedTimer(this, QStringLiteral("desktopLinkLimit"), limit, [this, generation] {
            if (m_link->generation == generation && m_link->timerActive)
                onLinkTimeout();
        });
        m_link->subscription = db.doc(sessionPath)
                                   .listen([this](const docdb::DocumentSnapshot &snapshot) {
                                       async::fireAndForget(onLinkSnapshot(snapshot), QStringLiteral("Desktop sign-in"));
                                   },
                                   [this](const docdb::DocDbError &error) { onLinkError(QString::fromUtf8(error.what())); });
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        debugLog::failure(kComponent, QStringLiteral("Desktop sign-in could not start: ") + desktopLink::withoutLinkCodes(text));
        // The raw text is searched for either spelling of the refusal; the log above gets only the
        // filtered text.
        const bool refused = text.contains(QLatin1String("permission-denied")) || text.contains(QLatin1String("PERMISSION_DENIED"));
        if (guard.alive()) {
            releaseDeviceKey();
            update({.isLoading = false,
                    .error = refused ? QStringLiteral("Firestore permission denied. Please update security rules and redeploy.")
                                     : QStringLiteral("Sign-in failed. Please try again.")});
        }
        co_return false;
    }
    // Completed with true by onLinkSnapshot, and with false by endLinkWith, cancelDesktopAuth or a
    // newer signInDesktop. No member is used after this wait, so the guard is not asked again.
    LinkCompletion::Awaiter awaiter{completion};
    const bool result = co_await awaiter;
    co_return result;
}

// The snapshot is taken by value because the listener's reference need not outlive the first
// suspension.
QCoro::Task<> FirebaseAuthNotifier::onLinkSnapshot(docdb::DocumentSnapshot snapshot)
{
    // Drops snapshots that arrive after the link has ended or that belong to an earlier link's
    // document.
    if (!m_link->isOpen() || snapshot.reference().path() != m_link->sessionPath)
        co_return;
    if (!snapshot.exists()) {
        debugLog::warning(kComponent, QStringLiteral("Desktop sign-in session was deleted"));
        // The document is already gone, so the key is released at once instead of through
        // removeLinkSession.
        m_link->stop();
        releaseDeviceKey();
        endLinkWith(QStringLiteral("Session expired. Please try again."));
        co_return;
    }
    const docdb::Value token = snapshot.get(QStringLiteral("customToken"));
    // Both parts must be there: a "ready" status with an empty customToken still counts as pending
    // and waits for the next snapshot.
    if (snapshot.get(QStringLiteral("status")) != docdb::Value("ready") || !token.isString() || token.toString().isEmpty())
        co_return; // still pending

    // From here this handler decides the link: nothing else may end it meanwhile.
    debugLog::info(kComponent, QStringLiteral("Desktop sign-in token received"));
    m_link->stop();
    const session::LifeGuard guard(m_life);
    // Copied before the waits, since a new sign-in may put another completion into m_link
    // meanwhile.
    const std::shared_ptr<LinkCompletion> completion = m_link->completion;
    const QString path = snapshot.reference().path();
    bool signedIn = false;
    try {
        auto signIn = session::identityClient(m_scope).signInWithCustomToken(token.toString());
        co_await std::move(signIn);
        // The session document is removed while the device key is still set; the key is released
        // further down.
        auto removal = session::database(m_scope).doc(path).remove();
        co_await std::move(removal);
        signedIn = true;
    } catch (const std::exception &error) {
        debugLog::failure(kComponent, QStringLiteral("Desktop sign-in with the token failed: ")
                                          + desktopLink::withoutLinkCodes(QString::fromUtf8(error.what())));
    }
    // A completed link was cancelled or replaced during the waits. The key may then belong to a
    // newer link, so neither it nor the state is touched.
    if (!guard.alive() || completion->isCompleted())
        co_return;
    releaseDeviceKey();
    if (!signedIn) {
        endLinkWith(QStringLiteral("Sign-in failed. Please try again."));
        co_return;
    }
    debugLog::success(kComponent, QStringLiteral("Desktop sign-in complete"));
    update({.desktopLoginUrl = std::optional<QString>()});
    completion->complete(true);
}

void FirebaseAuthNotifier::onLinkError(const QString &error)
{
    debugLog::failure(kComponent, QStringLiteral("Desktop sign-in session could not be watched: ") + desktopLink::withoutLinkCodes(error));
    // Cleared even for a link that has ended, so a timer that fires later does nothing.
    m_link->timerActive = false;
    if (!m_link->isOpen())
        return;
    releaseDeviceKey();
    endLinkWith(QStringLiteral("Sign-in failed. Please try again."));
}

void FirebaseAuthNotifier::onLinkTimeout()
{
    if (!m_link->isOpen())
        return;
    debugLog::warning(kComponent, QStringLiteral("Desktop sign-in timed out"));
    m_link->stop();
    endLinkWith(QStringLiteral("Sign-in timed out. Please try again."));
    // The user is told first and the deletion runs in the background. The key stays set until
    // removeLinkSession has tried to delete the document.
    async::fireAndForget(removeLinkSession(m_link->sessionPath, m_link->generation), QStringLiteral("Desktop sign-in"));
}

// The state is written before the completion, so whoever resumes on false finds the error already
// there. Needs a completion in m_link; callers make sure of that first.
void FirebaseAuthNotifier::endLinkWith(const QString &message)
{
    update({.isLoading = false, .desktopLoginUrl = std::optional<QString>(), .error = message});
    m_link->completion->complete(false);
}

void FirebaseAuthNotifier::cancelDesktopAuth()
{
    m_link->stop();
    // Lets the waiting signInDesktop return false; a link that has already completed keeps its
    // result.
    if (m_link->isOpen())
        m_link->completion->complete(false);
    // The code enters the state only after the session document was written, so without one there
    // is nothing to delete.
    if (m_state.desktopLinkCode)
        async::fireAndForget(removeLinkSession(m_link->sessionPath, m_link->generation), QStringLiteral("Desktop sign-in"));
    AuthState next = m_state;
    next.isLoading = false;
    next.error.reset();
    next.desktopLinkCode.reset();
    next.desktopLinkExpiresAt.reset();
    next.desktopLoginUrl.reset();
    setState(std::move(next));
}

// Deletes a link's session document, then lets go of the device key unless a newer link holds it.
QCoro::Task<> FirebaseAuthNotifier::removeLinkSession(QString sessionPath, int generation)
{
    const session::LifeGuard guard(m_life);
    docdb::DocumentDatabase &db = session::database(m_scope);
    auto removal = db.doc(sessionPath).remove();
    try {
        co_await std::move(removal);
    } catch (const std::exception &error) {
        debugLog::warning(kComponent, QStringLiteral("Desktop sign-in session not deleted: ")
                                          + desktopLink::withoutLinkCodes(QString::fromUtf8(error.what())));
    }
    // If link 5 times out and the user starts link 6 during the deletion, the generations differ
    // and link 6 keeps its key. A failed deletion still releases the key when no newer link
    // exists.
    if (guard.alive() && m_link->generation == generation && !m_link->isOpen())
        releaseDeviceKey();
}

// An empty key stands for none; releasing twice is harmless because setDeviceKey skips an
// unchanged value.
void FirebaseAuthNotifier::releaseDeviceKey() { setDeviceKey(session::database(m_scope), QString()); }

} // namespace tolvex
