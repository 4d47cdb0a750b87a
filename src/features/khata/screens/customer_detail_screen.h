#pragma once

// One customer of the ledger on a page of its own, at "/customer/:id": the details, the balance
// and the entries, with give credit, take a payment, payment link, WhatsApp reminder, edit and
// delete. On a phone-wide window the body is compact with a back arrow; wider, it is a centred
// column. A bar of the five sections leads back into the shell.

#include "features/khata/providers/khata_provider.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tolvex {

class Navigator;
class PageAppBar;
class TransactionListModel;

class CustomerDetailScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideShown = 50;

    CustomerDetailScreen(state::AppScope &scope, Navigator &router, QString customerId, QWidget *parent = nullptr);

    const QString &customerId() const { return m_customerId; }
    bool isPhoneLayout() const { return m_phone; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Each reaches the page only through `self`, which empties when the page goes meanwhile.
    static QCoro::Task<> sendPaymentLink(QPointer<CustomerDetailScreen> self);
    static QCoro::Task<> sendWhatsAppReminder(QPointer<CustomerDetailScreen> self);
    static QCoro::Task<> confirmDelete(QPointer<CustomerDetailScreen> self);

    void rebuild();
    void leave();
    QWidget *phoneBody(const CustomerModel &customer);
    QWidget *wideBody(const CustomerModel &customer);
    QWidget *entriesView(bool phone);
    QWidget *bottomBar(const CustomerModel &customer);
    const CustomerModel *customer() const;

    state::AppScope &m_scope;
    Navigator &m_router;
    QString m_customerId;
    std::shared_ptr<CustomerProviderFamily::Member> m_customer;
    std::shared_ptr<CustomerTransactionsProviderFamily::Member> m_entries;
    bool m_phone = false;
    PageAppBar *m_bar;
    QWidget *m_barActions;
    QVBoxLayout *m_body;
    QWidget *m_current = nullptr;
};

} // namespace tolvex
