#pragma once

// The ledger's customer list as model and view: one painted card per customer (avatar, name with
// its sync mark, phone, what is due, the last activity, the overdue badge), never a widget per row.

#include "models/customer_model.h"
#include "models/transaction_model.h"

#include <QAbstractListModel>
#include <QListView>
#include <QMap>
#include <QStyledItemDelegate>

#include <vector>

namespace tolvex {

class CustomerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { CustomerIdRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    // The customers in order; `search` (lower case) keeps those whose lower-case name or stored
    // phone contains it.
    void setCustomers(std::vector<CustomerModel> customers);
    void setSearch(const QString &search);
    void setPending(QMap<QString, bool> pending);
    void setSelectedId(const QString &id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const CustomerModel &customerAt(int row) const { return m_all[std::size_t(m_rows[std::size_t(row)])]; }
    bool isPending(const QString &id) const { return m_pending.value(id); }
    const QString &selectedId() const { return m_selected; }

private:
    void refilter();
    std::vector<CustomerModel> m_all;
    std::vector<QString> m_lowerNames;
    std::vector<int> m_rows;
    QString m_search;
    QMap<QString, bool> m_pending;
    QString m_selected;
};

class CustomerCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// One customer's ledger entries, newest first.
class TransactionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setEntries(std::vector<TransactionModel> entries);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const TransactionModel &entryAt(int row) const { return m_entries[std::size_t(row)]; }

private:
    std::vector<TransactionModel> m_entries;
};

// The panel's rows ("Purchase (Credit)", the note, the signed amount and "MMM dd, hh:mm a") or
// the detail page's rows (the type's name, the date and time, the signed amount).
class TransactionRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Style { panel, detailDense, detailWide };
    explicit TransactionRowDelegate(Style style, QObject *parent = nullptr) : QStyledItemDelegate(parent), m_style(style) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The texts of a row, for the screens' tests and the accessible text.
    static QString title(const TransactionModel &entry, Style style);
    static QString subtitle(const TransactionModel &entry, Style style);
    static QString amount(const TransactionModel &entry, Style style);

private:
    Style m_style;
};

} // namespace tolvex
