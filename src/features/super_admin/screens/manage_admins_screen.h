#pragma once

// The console's admin list ("/super-admin/manage-admins"): every operator, the owner first, then
// those that the deployment lists (marked so, and not removable here), then the hosted list. The
// primary owner, and nobody else, adds operators ("Add Admin") and removes those of the hosted
// list; every change reloads the list.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QPushButton;

namespace tolvex {

class Navigator;
struct AdminEmailsProvider;
class IsPrimaryOwnerProvider;
namespace state {
class AppScope;
}

class ManageAdminsScreen : public QWidget {
    Q_OBJECT
public:
    ManageAdminsScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

    // The add dialog, and the removal confirmation for one address.
    void showAddAdminDialog();
    void confirmRemoveAdmin(const QString &email);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    QWidget *buildList(const QStringList &emails);
    void placeAddButton();
    static QCoro::Task<> addAdmin(QPointer<ManageAdminsScreen> self);
    static QCoro::Task<> removeAdmin(QPointer<ManageAdminsScreen> self, QString email);

    AdminEmailsProvider &m_emails;
    IsPrimaryOwnerProvider &m_isOwner;
    QWidget *m_body = nullptr;
    QPushButton *m_addButton = nullptr;
};

} // namespace tolvex
