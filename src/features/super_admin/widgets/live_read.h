#pragma once

// A live list of the console as its page shows it: waiting for the database's first answer, not
// answered within kFirstAnswerWaitMs (the listener goes on waiting, and the answer replaces the
// sentence when it comes), answered, or refused. A page never spins for a whole outage, and a
// list that cannot be read never shows as an empty one.

#include "core/services/live_stream.h"
#include "features/super_admin/widgets/read_failure.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

namespace tolvex::adminUi {

class LiveRead : public QObject {
    Q_OBJECT
public:
    enum class State { waiting, unanswered, answered, refused };

    // `subscribe` opens the listener, whose answers call answered() and whose refusal calls
    // refused(), and hands back its subscription. `firstAnswerWaitMs`: kFirstAnswerWaitMs but in
    // tests.
    LiveRead(std::function<Subscription()> subscribe, QObject *parent = nullptr, int firstAnswerWaitMs = kFirstAnswerWaitMs);
    // Follows `stream`: each answer goes to `take`, then counts as answered.
    template<typename T>
    LiveRead(LiveStream<T> stream, std::function<void(const T &)> take, QObject *parent)
        : LiveRead(
              [this, stream, take] {
                  return stream.listen(
                      [this, take](const T &value) {
                          take(value);
                          answered();
                      },
                      [this](const QString &error) { refused(error); });
              },
              parent)
    {
    }

    // Listens (again): waiting, with the wait for the first answer armed.
    void start();
    // Each answer, the first and every later one, tells changed().
    void answered();
    void refused(const QString &error);

    State state() const { return m_state; }
    bool failed() const { return m_state == State::unanswered || m_state == State::refused; }
    // The sentence and "Retry" (which listens again) for a failed read of `what`.
    QWidget *failure(const QString &what, QWidget *parent);

Q_SIGNALS:
    // The state changed, or a new answer came.
    void changed();

private:
    void setState(State state);

    std::function<Subscription()> m_subscribe;
    Subscription m_subscription;
    // A refused listener listens again once the database can be reached again.
    Subscription m_readAgain;
    QTimer m_firstAnswer;
    State m_state = State::waiting;
    QString m_error;
};

} // namespace tolvex::adminUi
