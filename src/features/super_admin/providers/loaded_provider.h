#pragma once

// An asynchronous value loaded by a task: loading until the task answers, then its data or the
// failure's text. invalidate() loads again; an answer that a newer load overtook is dropped. A
// load that failed is made again by itself once the database can be reached again.

#include "features/super_admin/providers/read_again.h"
#include "platform/async/async.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>

namespace tolvex {

template<typename T>
class LoadedProvider : public state::AsyncProvider<T> {
public:
    using Loader = std::function<QCoro::Task<T>()>;

    explicit LoadedProvider(Loader loader, QObject *parent = nullptr)
        : state::AsyncProvider<T>(state::AsyncValue<T>::loading(), parent), m_loader(std::move(loader)),
          m_readAgain(whenDatabaseReachable([this] {
              if (m_started && this->value().hasError())
                  invalidate();
          }))
    {
    }

    // Loads once; later calls keep the value until invalidate().
    void ensureLoaded()
    {
        if (!m_started)
            invalidate();
    }

    // Back to not loaded, as before the first ensureLoaded(); an answer still on its way is
    // dropped. For data that belongs to the account that asked for it.
    void reset()
    {
        m_started = false;
        ++m_generation;
        this->set(state::AsyncValue<T>::loading());
    }

    void invalidate()
    {
        m_started = true;
        const int generation = ++m_generation;
        this->set(state::AsyncValue<T>::loading());
        async::fireAndForget(load(generation));
    }

private:
    QCoro::Task<> load(int generation)
    {
        QPointer<QObject> alive(this);
        state::AsyncValue<T> result = state::AsyncValue<T>::loading();
        try {
            auto task = m_loader();
            T value = co_await std::move(task);
            result = state::AsyncValue<T>::data(std::move(value));
        } catch (...) {
            result = state::AsyncValue<T>::error(async::errorText(std::current_exception()));
        }
        if (alive && generation == m_generation)
            this->set(std::move(result));
    }

    Loader m_loader;
    int m_generation = 0;
    bool m_started = false;
    Subscription m_readAgain;
};

} // namespace tolvex
