#pragma once

// The right-hand side of the ledger's wide layout: the selected customer with the balance, the
// history of entries and the commands (give credit, take a payment, WhatsApp, call, edit, delete).

#include "features/khata/providers/khata_provider.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListView;
class QStackedWidget;

namespace tolvex {

class TransactionListModel;

namespace khata {
class Avatar;
}

class CustomerDetailPanel : public QWidget {
    Q_OBJECT
public:
    CustomerDetailPanel(state::AppScope &scope, QString customerId, std::function<void()> onDeleted, QWidget *parent = nullptr);

    const QString &customerId() const { return m_customerId; }

    void openWhatsApp();
    void makeCall();

private:
    // Reaches the panel only through `panel`, which empties when the panel goes meanwhile.
    static QCoro::Task<> confirmDelete(QPointer<CustomerDetailPanel> panel);

    void showCustomer();
    void showEntries();

    state::AppScope &m_scope;
    QString m_customerId;
    std::function<void()> m_onDeleted;
    std::shared_ptr<CustomerProviderFamily::Member> m_customer;
    std::shared_ptr<CustomerTransactionsProviderFamily::Member> m_entries;
    QStackedWidget *m_states;
    QLabel *m_stateText;
    khata::Avatar *m_avatar;
    QLabel *m_name;
    QLabel *m_phone;
    QLabel *m_outstanding;
    QStackedWidget *m_history;
    QLabel *m_historyText;
    TransactionListModel *m_model;
    QListView *m_list;
};

} // namespace tolvex
