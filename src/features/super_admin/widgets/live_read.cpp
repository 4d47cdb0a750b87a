/*
 * Drives one subscription through its states: start() drops the old one, arms a one-shot timer and
 * subscribes, then an answer, a refusal or the timeout moves the state and emits changed(). After
 * a timeout the subscription stays open, so a late answer still counts.
 */
#include "features/super_admin/widgets/live_read.h"

#include "features/super_admin/providers/read_again.h"

namespace tolvex::adminUi {

LiveRead::LiveRead(std::function<Subscription()> subscribe, QObject *parent, int firstAnswerWaitMs)
    : QObject(parent), m_subscribe(std::move(subscribe))
{
    m_firstAnswer.setSingleShot(true);
    m_firstAnswer.setInterval(firstAnswerWaitMs);
    connect(&m_firstAnswer, &QTimer::timeout, this, [this] {
        if (m_state == State::waiting)
            setState(State::unanswered);
    });
    // Only a refused read restarts here; an unanswered one still has its listener.
    m_readAgain = whenDatabaseReachable([this] {
        if (m_state == State::refused)
            start();
    });
}

void LiveRead::start()
{
    m_subscription.remove();
    m_error.clear();
    setState(State::waiting);
    m_firstAnswer.start();
    // An answer at once (the computer's own copy) lands after the state it ends.
    m_subscription = m_subscribe();
}

void LiveRead::answered()
{
    m_firstAnswer.stop();
    // Set directly, since setState() would swallow changed() for the second and later answers.
    m_state = State::answered;
    Q_EMIT changed();
}

void LiveRead::refused(const QString &error)
{
    m_firstAnswer.stop();
    m_error = error;
    setState(State::refused);
}

void LiveRead::setState(State state)
{
    // A repeated refusal passes, as its error text may differ.
    if (state == m_state && state != State::refused)
        return;
    m_state = state;
    Q_EMIT changed();
}

QWidget *LiveRead::failure(const QString &what, QWidget *parent)
{
    const QString sentence = m_state == State::unanswered ? unansweredSentence(what) : readFailureSentence(what, m_error);
    return readFailure(sentence, m_state == State::refused ? m_error : QString(), [this] { start(); }, parent);
}

} // namespace tolvex::adminUi
