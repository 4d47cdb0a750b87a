#pragma once

// The console's "Errors & Health" page: the health card, the records of this computer's document
// file that cannot be read (when there are any), the 30-day error strip with its uptime,
// the filter chips and one card per grouped fault, through which a fault is resolved, reopened
// or confirmed fixed; old logs are cleaned up on demand.

#include "core/services/error_logging_service.h"
#include "features/super_admin/providers/loaded_provider.h"
#include "features/super_admin/widgets/error_group_card.h"
#include "platform/docdb/value.h"
#include "platform/ui/icons.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace tolvex {

class Navigator;
namespace state {
class AppScope;
}

// The share of days without errors, in percent (100 without days).
double uptimePercent(const std::map<Timestamp, std::int64_t> &days);

class ErrorsScreen : public QWidget {
    Q_OBJECT
public:
    ErrorsScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

    // Loads the three figures again.
    void refresh();
    QList<ErrorGroupCard *> cards() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showHealth();
    // The document database's damage report: the records on this computer that cannot be read.
    void showDamageReport();
    void showTrend();
    void showList();
    QWidget *buildFilterBar();
    QPushButton *addChip(QWidget *bar, const QString &label, ui::Icon icon, const QColor &color, const char *name);
    void updateChips();
    bool passesFilters(const GroupedError &group, Timestamp now) const;
    static QCoro::Task<> changeStatus(QPointer<ErrorsScreen> self, GroupedError group, ResolutionStatus status);
    static QCoro::Task<> cleanUp(QPointer<ErrorsScreen> self);
    void notify(const QString &message, const QColor &color, int milliseconds);

    state::AppScope &m_scope;
    Navigator &m_router;
    LoadedProvider<ErrorGrouping> m_grouped;
    LoadedProvider<docdb::Map> m_health;
    LoadedProvider<std::map<Timestamp, std::int64_t>> m_trend;

    std::optional<QString> m_platformFilter;
    std::optional<QString> m_severityFilter;
    bool m_recurringOnly = false;
    std::optional<ErrorSection> m_sectionFilter;

    QWidget *m_healthArea = nullptr;
    QWidget *m_damageArea = nullptr;
    QWidget *m_trendArea = nullptr;
    QWidget *m_listArea = nullptr;
    QMap<QPushButton *, std::function<bool()>> m_chipSelected;
    QMap<QPushButton *, QColor> m_chipColor;
    QPushButton *m_cleanUp = nullptr;
};

} // namespace tolvex
