#pragma once

// The pending desktop sign-in link of the session holder (not part of its interface).

#include "features/auth/providers/auth_provider.h"
#include "platform/docdb/document_database.h"

#include <QMetaObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>

namespace tolvex {

// The link's result, set once; whoever waits for it resumes in a later turn of the event loop,
// never inside the handler that completed it.
class LinkCompletion {
public:
    explicit LinkCompletion(QObject *context) : m_context(context) {}

    bool isCompleted() const { return m_result.has_value(); }

    void complete(bool result)
    {
        if (m_result)
            return;
        m_result = result;
        if (auto waiter = std::exchange(m_waiter, {}); waiter && m_context)
            QMetaObject::invokeMethod(m_context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter {
        std::shared_ptr<LinkCompletion> completion;
        bool await_ready() const noexcept { return completion->m_result.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { completion->m_waiter = waiter; }
        bool await_resume() const { return *completion->m_result; }
    };

private:
    QPointer<QObject> m_context;
    std::optional<bool> m_result;
    std::coroutine_handle<> m_waiter;
};

struct FirebaseAuthNotifier::Link {
    QString sessionPath; // bound to the link's device key
    std::shared_ptr<LinkCompletion> completion; // of the newest link; null before the first
    docdb::ListenerRegistration subscription;
    // Each link has its own number; the timer of an earlier link finds it changed and stops.
    int generation = 0;
    bool timerActive = false;

    bool isOpen() const { return completion && !completion->isCompleted(); }
    void stop()
    {
        subscription.remove();
        timerActive = false;
    }
};

} // namespace tolvex
