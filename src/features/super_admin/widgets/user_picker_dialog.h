#pragma once

// "Select Users": the composer's picker of the shops to notify. It loads the first 100 shops'
// profiles, lists them by shop name, narrows them 300 ms after the last keystroke of the search (owner, e-mail or shop),
// and hands back the ticked ids with the display names of those it knows.

#include "platform/docdb/value.h"
#include "platform/ui/modal_dialog.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QHash>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>

#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace tolvex {

namespace userPicker {
// "Owner (Shop)", the one of the two that is there, else the e-mail, else "Unknown".
QString displayName(const docdb::Map &user);
// By shop name (ignoring case, numbers by value), the accounts without one last.
void sortByShopName(std::vector<docdb::Map> &users);
// Whether the owner, e-mail or shop name contains the lower-cased text.
bool matches(const docdb::Map &user, const QString &lowerText);
} // namespace userPicker

class UserPickerModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, EmailRole, InitialRole };
    explicit UserPickerModel(QStringList *selected, QObject *parent = nullptr) : QAbstractListModel(parent), m_selected(selected) {}
    void setUsers(std::vector<docdb::Map> users);
    const std::vector<docdb::Map> &users() const { return m_users; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Redraws the ticks after the selection changed outside the rows.
    void refreshChecks();

Q_SIGNALS:
    void selectionChanged();

private:
    QStringList *m_selected;
    std::vector<docdb::Map> m_users;
};

class UserPickerDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class UserPickerDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    static constexpr int kSearchDelayMs = 300;

    UserPickerDialog(QWidget *context, QStringList selected);

    // After "Confirm": the ticked ids in the order they were ticked, and the names of those
    // among the loaded users.
    const QStringList &selectedIds() const { return m_selected; }
    QHash<QString, QString> selectedNames() const;

private:
    static QCoro::Task<> loadUsers(QPointer<UserPickerDialog> self);
    void filter();
    void updateCount();

    std::vector<docdb::Map> m_allUsers;
    bool m_loaded = false;
    QStringList m_selected;
    QTimer m_searchTimer;
    QLabel *m_count;
    QLineEdit *m_search;
    QStackedWidget *m_body;
    QWidget *m_failure;
    QListView *m_list;
    UserPickerModel *m_model;
    QPushButton *m_confirm;
};

} // namespace tolvex
