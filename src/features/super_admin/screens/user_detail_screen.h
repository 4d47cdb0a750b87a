#pragma once

// One shop on the console: its profile (names, contact, GST number, age of the account) and its
// last activity, side by side on windows wider than 600, one above the other otherwise.

#include <QWidget>

#include <optional>

namespace tolvex {

class Navigator;
struct AdminUser;
template<typename T>
class LoadedProvider;
namespace state {
class AppScope;
}

class UserDetailScreen : public QWidget {
    Q_OBJECT
public:
    UserDetailScreen(state::AppScope &scope, Navigator &router, QString userId, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showUser();
    QWidget *buildProfileCard(const AdminUser &user, QWidget *parent);
    QWidget *buildActivityCard(const AdminUser &user, QWidget *parent);

    LoadedProvider<std::optional<AdminUser>> &m_provider;
    QWidget *m_body;
    bool m_wide = false;
};

} // namespace tolvex
