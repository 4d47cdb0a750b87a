#pragma once

// The loaded users of the console's users list as a model, and the two views of it: a table for
// wide windows and a list of cards for narrower ones. Both paint their rows; none holds a widget
// per user.

#include "features/super_admin/models/admin_user.h"

#include <QAbstractTableModel>
#include <QListView>
#include <QTableView>

#include <vector>

namespace tolvex::adminUi {

class AdminUsersModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ShopColumn, EmailColumn, LastActiveColumn, ActionsColumn, ColumnCount };
    enum Role { UserIdRole = Qt::UserRole + 1, OwnerRole, InitialRole, ActiveTodayRole, EmailRole, LastActiveRole };

    explicit AdminUsersModel(QObject *parent = nullptr);

    void setUsers(std::vector<AdminUser> users);
    const std::vector<AdminUser> &users() const { return m_users; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<AdminUser> m_users;
};

// Wide form: "Shop Name", "Email", "Last Active", "Actions"; the eye of a row opens its user.
class AdminUsersTable : public QTableView {
    Q_OBJECT
public:
    explicit AdminUsersTable(AdminUsersModel *model, QWidget *parent = nullptr);
Q_SIGNALS:
    void userOpened(const QString &userId);
};

// Narrow form: one card per user; pressing it opens the user.
class AdminUsersCardList : public QListView {
    Q_OBJECT
public:
    explicit AdminUsersCardList(AdminUsersModel *model, QWidget *parent = nullptr);
Q_SIGNALS:
    void userOpened(const QString &userId);
};

} // namespace tolvex::adminUi
