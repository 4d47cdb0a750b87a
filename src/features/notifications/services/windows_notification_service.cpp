#include "features/notifications/services/windows_notification_service.h"

#include "core/services/error_logging_service.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "platform/async/async.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/notify/desktop_notifier.h"
#include "platform/state/app_scope.h"

#include <QPointer>

namespace tolvex {

namespace {

const QString kToastComponent = QStringLiteral("WindowsNotificationService");

struct ToastState {
    bool initialized = false;
    bool unavailableReported = false;
    QPointer<notify::DesktopNotifier> notifier;
    docdb::ListenerRegistration listener;
};

ToastState *toastState()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<ToastState>() : nullptr;
}

void reportUnavailable(ToastState &state, const QString &why)
{
    if (std::exchange(state.unavailableReported, true))
        return;
    debugLog::info(kToastComponent, QStringLiteral("No desktop notification service (%1) — toasts are skipped").arg(why));
}

QCoro::Task<> showNotification(QPointer<notify::DesktopNotifier> notifier, quint32 toastId, QString title, QString body)
{
    try {
        if (!notifier)
            co_return;
        auto toast = notifier->show(toastId, title, body);
        co_await std::move(toast);
        debugLog::line(QStringLiteral("🔔"), kToastComponent, QStringLiteral("Windows toast shown: %1").arg(title));
    } catch (const notify::NotifyError &e) {
        if (e.kind() != notify::NotifyError::Kind::NoService)
            debugLog::failure(kToastComponent, QStringLiteral("Failed to show Windows notification: %1").arg(async::errorText(e)));
        else if (auto *state = toastState())
            reportUnavailable(*state, async::errorText(e));
    } catch (const std::exception &e) {
        debugLog::failure(kToastComponent, QStringLiteral("Failed to show Windows notification: %1").arg(async::errorText(e)));
    }
}

void onSnapshot(const docdb::QuerySnapshot &snapshot)
{
    ToastState *state = toastState();
    if (!state)
        return;
    for (const docdb::DocumentChange &change : snapshot.docChanges()) {
        if (change.type != docdb::DocumentChange::Type::Added || !change.document.exists())
            continue;
        const docdb::Value &title = change.document.data().value(QStringLiteral("title"));
        const docdb::Value &body = change.document.data().value(QStringLiteral("body"));
        const QString titleText = title.isString() ? title.toString() : QStringLiteral("Notification");
        const QString bodyText = body.isString() ? body.toString() : QString();
        if (!state->notifier || !state->notifier->hasBus()) {
            reportUnavailable(*state, QStringLiteral("no session bus"));
            continue;
        }
        async::fireAndForget(showNotification(state->notifier, WindowsNotificationService::toastIdFor(change.document.id()),
                                              titleText, bodyText),
                             QStringLiteral("Windows toast"));
    }
}

} // namespace

QCoro::Task<> WindowsNotificationService::init()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        throw std::runtime_error("no application scope is open");
    ToastState &state = scope->get<ToastState>();
    if (state.initialized)
        co_return;
    // Tests install a notifier on a bus of their own; the program uses the session bus.
    auto *notifier = scope->find<notify::DesktopNotifier>();
    if (!notifier) {
        notifier = &scope->install(std::make_unique<notify::DesktopNotifier>(QString::fromLatin1(kAppName),
                                                                             QString::fromLatin1(kAppUserModelId)));
    }
    QObject::connect(notifier, &notify::DesktopNotifier::activated, notifier, [](quint32, const QString &) {
        // Toasts carry no payload, and a tap opens nothing.
        debugLog::line(QStringLiteral("🔔"), kToastComponent, QStringLiteral("Windows notification tapped: "));
    });
    state.notifier = notifier;
    state.initialized = true;
    debugLog::success(kToastComponent, QStringLiteral("Windows local notifications initialized"));
    if (!notifier->hasBus())
        reportUnavailable(state, QStringLiteral("no session bus"));
}

void WindowsNotificationService::startListening(const QString &userId)
{
    ToastState *state = toastState();
    if (!state || !state->initialized) {
        debugLog::warning(kToastComponent, QStringLiteral("WindowsNotificationService not initialized"));
        return;
    }
    state->listener.remove();
    try {
        auto *db = state::AppScope::current()->find<docdb::DocumentDatabase>();
        if (!db)
            throw std::runtime_error("no document database is open");
        if (userId.isEmpty() || userId.contains(QLatin1Char('/')))
            throw std::invalid_argument("invalid user id");
        const docdb::Query newestUnread = db->collection(NotificationFirestoreService::inboxPath(userId))
                                              .where(QStringLiteral("read"), docdb::FilterOp::Equal, false)
                                              .orderBy(QStringLiteral("createdAt"), true)
                                              .limit(1);
        state->listener = newestUnread.listen(&onSnapshot, [](const docdb::DocDbError &error) {
            debugLog::failure(kToastComponent, QStringLiteral("Windows notification listener error: %1").arg(async::errorText(error)));
        });
        debugLog::line(QStringLiteral("🔔"), kToastComponent, QStringLiteral("Windows notification listener started for %1").arg(userId));
    } catch (const std::exception &e) {
        debugLog::failure(kToastComponent, QStringLiteral("Windows notification listener error: %1").arg(async::errorText(e)));
    }
}

void WindowsNotificationService::stopListening()
{
    if (ToastState *state = toastState())
        state->listener.remove();
    debugLog::line(QStringLiteral("🔕"), kToastComponent, QStringLiteral("Windows notification listener stopped"));
}

bool WindowsNotificationService::isInitialized()
{
    const ToastState *state = toastState();
    return state && state->initialized;
}

bool WindowsNotificationService::isListening()
{
    const ToastState *state = toastState();
    return state && state->listener.isActive();
}

quint32 WindowsNotificationService::toastIdFor(const QString &notificationId) { return stringHash(notificationId); }

} // namespace tolvex
