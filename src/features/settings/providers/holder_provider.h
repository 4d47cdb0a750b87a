#pragma once

#include "platform/state/provider.h"

#include <QObject>

#include <memory>

namespace tolvex::state {
class AppScope;
}

namespace tolvex {

// A provider of a state holder: builds the holder on first use and builds a new one each time it
// is invalidated (after a sign-in has loaded a profile, after a sign-out). A holder reads what it
// can at once in its constructor and starts its slower work in start(), which runs once the
// provider forwards its changes (that work may finish before start() returns). Watchers listen to
// this object's changed(): it fires on every change of the current holder's state and when a
// new holder replaces the old one. A discarded holder is deleted, which ends its pending work at
// the next point where that work checks that the holder is still alive.
template<typename Holder>
class HolderProvider : public state::ProviderBase {
public:
    explicit HolderProvider(state::AppScope &scope) : m_scope(scope) {}

    Holder &notifier()
    {
        if (!m_holder)
            build();
        return *m_holder;
    }
    const auto &value() { return notifier().value(); }
    bool isBuilt() const { return m_holder != nullptr; }

    void invalidate()
    {
        if (!m_holder)
            return;
        m_holder.reset();
        build();
        Q_EMIT changed();
    }

protected:
    virtual std::unique_ptr<Holder> create(state::AppScope &scope) = 0;

private:
    void build()
    {
        m_holder = create(m_scope);
        QObject::connect(m_holder.get(), &state::ProviderBase::changed, this, &state::ProviderBase::changed);
        m_holder->start();
    }

    state::AppScope &m_scope;
    std::unique_ptr<Holder> m_holder;
};

} // namespace tolvex
