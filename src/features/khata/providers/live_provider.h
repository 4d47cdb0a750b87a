#pragma once

// An asynchronous value fed by a live stream that runs only while somebody watches it: the
// ledger's lists, one customer, one customer's entries. A source is either live (the database
// delivers every change by itself) or a snapshot (the demo data set, read once): invalidating
// reads a snapshot source again and leaves a live one alone. The last value stays until the next.

#include "core/services/live_stream.h"
#include "platform/state/provider.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace tolvex {

template<typename T>
class LiveProvider : public state::AsyncProvider<T> {
public:
    using Source = std::function<LiveStream<T>()>;

    enum class Kind { live, snapshot };

    explicit LiveProvider(Source source, Kind kind, QObject *parent = nullptr)
        : state::AsyncProvider<T>(state::AsyncValue<T>::loading(), parent), m_source(std::move(source)), m_kind(kind)
    {
    }
    ~LiveProvider() override { m_subscription.remove(); }

    // Holding the returned handle keeps the stream open.
    std::shared_ptr<void> watch()
    {
        if (++m_watchers == 1)
            open();
        QPointer<LiveProvider> self(this);
        return std::shared_ptr<void>(nullptr, [self](void *) {
            if (self && --self->m_watchers == 0)
                self->m_subscription.remove();
        });
    }
    int watcherCount() const { return m_watchers; }

    // The newest data delivered, kept through later errors and re-opening.
    const std::optional<T> &lastData() const { return m_lastData; }

    void invalidate()
    {
        if (m_kind == Kind::snapshot && m_watchers > 0)
            open();
    }

    // A new source (the demo flag changed); the value starts loading again.
    void setSource(Source source, Kind kind)
    {
        m_source = std::move(source);
        m_kind = kind;
        m_lastData.reset();
        m_subscription.remove();
        this->set(state::AsyncValue<T>::loading());
        if (m_watchers > 0)
            open();
    }

private:
    void open()
    {
        // A removed subscription delivers nothing more, so no older stream can overwrite this one.
        m_subscription = m_source().listen(
            [this](const T &value) {
                m_lastData = value;
                this->set(state::AsyncValue<T>::data(value));
            },
            [this](const QString &error) { this->set(state::AsyncValue<T>::error(error)); });
    }

    Source m_source;
    Kind m_kind;
    std::optional<T> m_lastData;
    int m_watchers = 0;
    Subscription m_subscription;
};

} // namespace tolvex
