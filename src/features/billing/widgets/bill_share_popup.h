#pragma once

// "Share Bill": the ways to send one bill of the history. WhatsApp and SMS are offered when the
// bill's customer has a phone (read once when the popup opens); "Download PDF" and "More..." are
// always there. A share that builds the invoice disables the options until it returns; every
// completed share closes the popup.

#include "models/bill_model.h"
#include "platform/ui/modal_dialog.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace tolvex {

class BillSharePopup : public ui::ModalDialog {
    Q_OBJECT
public:
    // Reads the phone of a customer id: none when there is no such customer or the read fails.
    using PhoneLoader = std::function<QCoro::Task<std::optional<QString>>(QString customerId)>;

    // `shopName` is the seller that the shared bill names.
    BillSharePopup(BillModel bill, QString shopName, PhoneLoader loadPhone, QWidget *context);
    ~BillSharePopup() override;

    static BillSharePopup *open(BillModel bill, QString shopName, PhoneLoader loadPhone, QWidget *context);
    // The store's customer (the demo set's in demo mode).
    static PhoneLoader storePhoneLoader(bool demo);

    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    const std::optional<QString> &phone() const { return m_phone; }
    // The option rows shown now, by title.
    QList<QPushButton *> options() const;

private:
    static QCoro::Task<> loadPhone(QPointer<BillSharePopup> self, PhoneLoader loader);
    void showOptions();
    // Where a share asks its questions and says how it went: the page under this popup.
    QWidget *shareContext() const;
    QPushButton *addOption(const QString &objectName, int icon, const QColor &color, const QString &title, const QString &subtitle,
                           std::function<void()> onTap);
    void runShare(bool busy, std::function<QCoro::Task<>()> share);
    void setBusy(bool busy);
    bool hasPhone() const { return m_phone && !m_phone->isEmpty(); }

    BillModel m_bill;
    QString m_shopName;
    std::optional<QString> m_phone;
    bool m_loading = true;
    bool m_busy = false;
    QWidget *m_spinner = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<QPushButton *> m_options;
};

} // namespace tolvex
