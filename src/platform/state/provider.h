#pragma once

#include <QObject>
#include <QString>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace tolvex::state {

// Base of every observable value: screens and dependent providers listen to changed().
class ProviderBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

// A value that is replaced as a whole; changed() fires once per replacement that alters it.
template<typename T>
class StateProvider : public ProviderBase {
public:
    explicit StateProvider(T initial = T{}, QObject *parent = nullptr)
        : ProviderBase(parent), m_value(std::move(initial))
    {
    }

    const T &value() const { return m_value; }

    void set(T next)
    {
        if constexpr (std::equality_comparable<T>) {
            if (next == m_value)
                return;
        }
        m_value = std::move(next);
        Q_EMIT changed();
    }

    template<typename F>
    void update(F &&change) { set(std::forward<F>(change)(m_value)); }

private:
    T m_value;
};

// The three faces of a value that arrives asynchronously.
template<typename T>
class AsyncValue {
public:
    static AsyncValue loading() { return AsyncValue(Loading{}); }
    static AsyncValue error(QString message) { return AsyncValue(Error{std::move(message)}); }
    static AsyncValue data(T value) { return AsyncValue(std::move(value)); }

    AsyncValue() : m_state(Loading{}) {}

    bool isLoading() const { return std::holds_alternative<Loading>(m_state); }
    bool hasError() const { return std::holds_alternative<Error>(m_state); }
    bool hasData() const { return std::holds_alternative<T>(m_state); }

    const T &value() const { return std::get<T>(m_state); }
    const T *valueOrNull() const { return std::get_if<T>(&m_state); }
    QString errorText() const
    {
        const auto *e = std::get_if<Error>(&m_state);
        return e ? e->message : QString();
    }

    bool operator==(const AsyncValue &other) const
        requires std::equality_comparable<T>
    {
        return m_state == other.m_state;
    }

private:
    struct Loading {
        bool operator==(const Loading &) const = default;
    };
    struct Error {
        QString message;
        bool operator==(const Error &) const = default;
    };
    template<typename V>
    explicit AsyncValue(V v) : m_state(std::move(v)) {}

    std::variant<Loading, Error, T> m_state;
};

template<typename T>
using AsyncProvider = StateProvider<AsyncValue<T>>;

// Providers keyed by a parameter. A member lives while somebody holds its shared_ptr and is
// built afresh by the next get() after the last holder lets go.
template<typename Key, typename P>
class ProviderFamily {
public:
    using Factory = std::function<std::shared_ptr<P>(const Key &)>;
    explicit ProviderFamily(Factory factory) : m_factory(std::move(factory)) {}

    std::shared_ptr<P> get(const Key &key)
    {
        if (auto it = m_members.find(key); it != m_members.end()) {
            if (auto alive = it->second.lock())
                return alive;
        }
        auto made = m_factory(key);
        m_members[key] = made;
        return made;
    }

    // Members that somebody still holds.
    std::size_t liveCount()
    {
        std::erase_if(m_members, [](const auto &entry) { return entry.second.expired(); });
        return m_members.size();
    }

    // Drops every member so that the next get() rebuilds it (for example after a sign-out).
    void invalidateAll() { m_members.clear(); }

private:
    Factory m_factory;
    std::map<Key, std::weak_ptr<P>> m_members;
};

} // namespace tolvex::state
