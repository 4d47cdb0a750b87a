#pragma once

// Live values for providers and screens: a LiveStream opens one subscription per listen() and a
// Broadcaster hands each value to whoever listens at that moment (it replays nothing).

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tolvex {

// Ends a subscription when removed or destroyed; no callback runs after that.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~Subscription() { remove(); }
    Subscription(Subscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            remove();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    void remove()
    {
        if (auto cancel = std::exchange(m_cancel, {}))
            cancel();
    }
    bool isActive() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

template<typename T>
class LiveStream {
public:
    using DataListener = std::function<void(const T &)>;
    // Errors arrive as the text to show.
    using ErrorListener = std::function<void(const QString &)>;
    using Subscribe = std::function<Subscription(DataListener, ErrorListener)>;

    LiveStream() = default;
    explicit LiveStream(Subscribe subscribe) : m_subscribe(std::move(subscribe)) {}

    Subscription listen(DataListener onData, ErrorListener onError = {}) const
    {
        if (!m_subscribe)
            return {};
        if (!onError)
            onError = [](const QString &) {};
        return m_subscribe(std::move(onData), std::move(onError));
    }

    // Delivers `value` once, on the event loop soon after listen(), and nothing more.
    static LiveStream single(T value)
    {
        return LiveStream([value = std::move(value)](DataListener onData, ErrorListener) {
            auto alive = std::make_shared<bool>(true);
            QTimer::singleShot(0, [alive, onData = std::move(onData), value] {
                if (*alive)
                    onData(value);
            });
            return Subscription([alive] { *alive = false; });
        });
    }

private:
    Subscribe m_subscribe;
};

// The sending side of a broadcast stream. Values reach the listeners of the moment, in order.
template<typename T>
class Broadcaster {
public:
    Broadcaster() : m_state(std::make_shared<State>()) {}

    void add(const T &value)
    {
        const auto listeners = m_state->listeners; // a listener may unsubscribe while called
        for (const auto &listener : listeners) {
            if (listener->active)
                listener->onData(value);
        }
    }

    LiveStream<T> stream() const
    {
        std::weak_ptr<State> weak = m_state;
        return LiveStream<T>([weak](typename LiveStream<T>::DataListener onData, typename LiveStream<T>::ErrorListener) {
            auto state = weak.lock();
            if (!state)
                return Subscription();
            auto listener = std::make_shared<Listener>(Listener{std::move(onData), true});
            state->listeners.push_back(listener);
            return Subscription([weak, listener] {
                listener->active = false;
                if (auto alive = weak.lock())
                    std::erase(alive->listeners, listener);
            });
        });
    }

    std::size_t listenerCount() const { return m_state->listeners.size(); }

private:
    struct Listener {
        typename LiveStream<T>::DataListener onData;
        bool active = true;
    };
    struct State {
        std::vector<std::shared_ptr<Listener>> listeners;
    };
    std::shared_ptr<State> m_state;
};

} // namespace tolvex
