#pragma once

// The console's "User Costs" page: the estimated cost of all users, split into admins and
// regular users, the totals of operations and bandwidth, and one card per user with its
// counters and cost items; with no usage listed, it offers to seed usage from existing users.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;

namespace tolvex {

class Navigator;
struct UsageSummaryProvider;
struct UserUsage;
namespace state {
class AppScope;
}

namespace userCosts {
// 999, 1.0K, 1.5M
QString formatNumber(std::int64_t value);
// 1023 B, 1.0 KB, 1.0 MB, 1.0 GB
QString formatBytes(std::int64_t bytes);
} // namespace userCosts

// Calls "seedUserUsage" and shows its outcome below itself; runs `onSeeded` after a success.
class SeedUsageButton : public QWidget {
    Q_OBJECT
public:
    SeedUsageButton(std::function<void()> onSeeded, QWidget *parent = nullptr);

private:
    static QCoro::Task<> seedUsage(QPointer<SeedUsageButton> self);
    void setSeeding(bool seeding);

    std::function<void()> m_onSeeded;
    QPushButton *m_button;
    QLabel *m_result;
};

class UserCostsScreen : public QWidget {
    Q_OBJECT
public:
    UserCostsScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showSummary();
    QWidget *buildContent();
    void layoutSummaryCards();
    QWidget *userCard(const UserUsage &user, QWidget *parent);
    QWidget *emptyState(QWidget *parent);

    Navigator &m_router;
    UsageSummaryProvider &m_provider;
    QWidget *m_body = nullptr;
    QWidget *m_summaryCards = nullptr;
    bool m_summaryInOneRow = false;
};

} // namespace tolvex
