#pragma once

// An asynchronous value fed by a live stream that runs only while somebody watches it: the
// ledger's lists, one customer, one customer's entries. A source is either live (the database
// delivers every change by itself) or a snapshot (the demo data set, read once): invalidating
// reads a snapshot source again and leaves a live one alone. The last value stays until the next.
// A list that several screens share can be kept open for the session (`keepOpen`): the next
// screen finds it ready and current instead of reading it again.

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
        ++m_watchers;
        if (!m_open)
            open();
        QPointer<LiveProvider> self(this);
        return std::shared_ptr<void>(nullptr, [self](void *) {
            if (self && --self->m_watchers == 0 && !self->m_keepOpen)
                self->close();
        });
    }
    int watcherCount() const { return m_watchers; }
    // True while the stream runs (watched, or kept open after its last watcher).
    bool isOpen() const { return m_open; }

    // The stream stays open after the last watcher goes, until the source changes.
    void keepOpen() { m_keepOpen = true; }

    // The newest data delivered, kept through later errors and re-opening.
    const std::optional<T> &lastData() const
    {
        // Copied from the value only when asked for: a list of thousands is not copied at every
        // delivery for a question asked mostly while the value loads or failed.
        if (const T *now = this->value().valueOrNull(); now && !m_lastDataIsValue) {
            m_lastData = *now;
            m_lastDataIsValue = true;
        }
        return m_lastData;
    }

    void invalidate()
    {
        if (m_kind == Kind::snapshot && m_open)
            open();
    }

    // A new source (the demo flag changed); the value starts loading again.
    void setSource(Source source, Kind kind)
    {
        m_source = std::move(source);
        m_kind = kind;
        m_lastData.reset();
        m_lastDataIsValue = false;
        close();
        this->set(state::AsyncValue<T>::loading());
        if (m_watchers > 0)
            open();
    }

private:
    void open()
    {
        m_open = true;
        // A removed subscription delivers nothing more, so no older stream can overwrite this one.
        m_subscription = m_source().listen(
            [this](const T &value) {
                m_lastData.reset();
                m_lastDataIsValue = false;
                this->set(state::AsyncValue<T>::data(value));
            },
            [this](const QString &error) {
                // A kept stream that failed hears nothing more: the next watch opens it again.
                if (m_keepOpen)
                    m_open = false;
                lastData(); // the data it had stays
                m_lastDataIsValue = false;
                this->set(state::AsyncValue<T>::error(error));
            });
    }
    void close()
    {
        m_open = false;
        m_subscription.remove();
    }

    Source m_source;
    Kind m_kind;
    // The data before the value's error, or a copy of the value's data (m_lastDataIsValue).
    mutable std::optional<T> m_lastData;
    mutable bool m_lastDataIsValue = false;
    int m_watchers = 0;
    bool m_open = false;
    bool m_keepOpen = false;
    Subscription m_subscription;
};

} // namespace tolvex
