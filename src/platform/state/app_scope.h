#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tolvex::state {

// Owns the application's providers and services. main() builds one; each test builds its own.
// Objects are made on first use (or installed up front, for fakes) and destroyed in reverse
// order of creation, so a dependant never outlives what it depends on. An object with a
// shutDown() (the database) is shut down first, before anything is destroyed: the waits on it
// end while everyone who awaits it is still there.
class AppScope {
public:
    AppScope();
    ~AppScope();
    AppScope(const AppScope &) = delete;
    AppScope &operator=(const AppScope &) = delete;

    // The newest live scope; static services reach their providers through it.
    static AppScope *current();

    template<typename T>
    T &get()
    {
        if (auto *found = find<T>())
            return *found;
        if constexpr (std::is_constructible_v<T, AppScope &>)
            return install(std::make_unique<T>(*this));
        else
            return install(std::make_unique<T>());
    }

    template<typename T>
    T *find() const
    {
        auto it = m_index.find(std::type_index(typeid(T)));
        return it == m_index.end() ? nullptr : static_cast<T *>(it->second);
    }

    template<typename T>
    T &install(std::unique_ptr<T> object)
    {
        T *raw = object.get();
        m_index[std::type_index(typeid(T))] = raw;
        m_owned.push_back(Holder{raw, [](void *p) { delete static_cast<T *>(p); }});
        if constexpr (requires(T &t) { t.shutDown(); })
            m_shutDowns.push_back([raw] { raw->shutDown(); });
        object.release();
        return *raw;
    }

    // Makes an object the scope already holds findable as an interface it implements too
    // (`find<Interface>()`); the scope still destroys it once, as what it was installed as.
    template<typename Interface, typename T>
    Interface &expose(T &object)
    {
        Interface *asInterface = &object;
        m_index[std::type_index(typeid(Interface))] = asInterface;
        return *asInterface;
    }

private:
    struct Holder {
        void *object;
        void (*destroy)(void *);
    };
    std::unordered_map<std::type_index, void *> m_index;
    std::vector<Holder> m_owned;
    std::vector<std::function<void()>> m_shutDowns;
    AppScope *m_previous = nullptr;
};

} // namespace tolvex::state
