#pragma once

// The "Getting Started" card: three first steps (a product, a bill, a customer) read live from
// the `onboarding` map of the signed-in shop's profile document, each leading to its screen
// until it is done; closed for good with its close button.

#include "platform/docdb/document_database.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace tolvex {

namespace state {
class AppScope;
}

class OnboardingChecklist : public QWidget {
    Q_OBJECT
public:
    // Follows the current scope's signed-in user.
    explicit OnboardingChecklist(QWidget *parent = nullptr);
    explicit OnboardingChecklist(state::AppScope &scope, QWidget *parent = nullptr);

    // True while the card is shown (hidden, it takes no space).
    bool isShowingCard() const { return m_showing; }
    // Steps done, as the progress counts them.
    int doneCount() const { return m_done; }
    // What the shop already has, told by the screen that shows the card: the product and the
    // customer steps count as done once the shop has one (a catalogue imported at the start is a
    // first product added), and are recorded so in the profile.
    void setShopHas(bool aProduct, bool aCustomer);

protected:
    bool event(QEvent *event) override;

private:
    void follow();
    void showSnapshot(const docdb::DocumentSnapshot &snapshot);
    void showOnboarding();
    bool stepDone(const QString &key) const;
    void showNothing();
    void rebuildCard();
    void open(const QString &location);

    state::AppScope &m_scope;
    docdb::ListenerRegistration m_listener;
    QString m_path;
    QWidget *m_card = nullptr;
    bool m_showing = false;
    int m_done = 0;
    // The profile's `onboarding` map as last read; none before the first snapshot.
    std::optional<docdb::Map> m_onboarding;
    bool m_hasProduct = false;
    bool m_hasCustomer = false;
    // Which steps the card shows done (a bit each); -1 while it shows none. Every sale writes the
    // profile twice (the bill step's time, then the server's), which changes nothing shown here.
    int m_shownSteps = -1;
};

// Marks the bill step done (with the server's time of the latest call); nothing while signed
// out. Never throws: a failure is printed and logged as a warning.
QCoro::Task<> markOnboardingBillDone();
// Closes the card for good; nothing while signed out. Never throws: a failure is printed.
QCoro::Task<> dismissOnboarding();

} // namespace tolvex
