#pragma once

// One grouped fault on the errors page: severity, first line of the message, badges, the facts
// line with its copyable id, the status drop-down and the expandable details.

#include "core/services/error_logging_service.h"

#include <QFrame>

class QComboBox;

namespace tolvex {

// Where a grouped fault belongs on the errors page.
enum class ErrorSection { active, resolvedNow, previouslyResolved };
ErrorSection classifyError(const GroupedError &group, Timestamp now);

// "just now", "5m ago", "3h ago", "2d ago", else the date as "Dec 13".
QString formatTimeAgo(Timestamp then, Timestamp now);

class ErrorGroupCard : public QFrame {
    Q_OBJECT
public:
    ErrorGroupCard(const GroupedError &group, Timestamp now, QWidget *parent = nullptr);

    const GroupedError &group() const { return m_group; }
    ErrorSection section() const { return m_section; }
    QComboBox *statusBox() const { return m_status; }

Q_SIGNALS:
    // Another status than the current one was chosen.
    void statusChosen(tolvex::ResolutionStatus status);
    void copyReportRequested();
    void copyIdRequested(const QString &id);

private:
    QWidget *buildHeader(Timestamp now);
    QWidget *buildFacts(Timestamp now);
    QWidget *buildStatusRow(Timestamp now);
    QWidget *buildDetails();

    GroupedError m_group;
    ErrorSection m_section;
    QComboBox *m_status = nullptr;
};

} // namespace tolvex
