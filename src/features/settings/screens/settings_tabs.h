#pragma once

// The builders of the four settings tabs. Each builds its content once and keeps its live parts
// (badges, switches, lists) in step with the providers it follows; the connections end with the
// content.

#include <QPointer>
#include <QString>

#include <cstdint>

class QWidget;

namespace tolvex {

class Navigator;
class SettingsForm;
namespace state {
class AppScope;
}

struct SettingsTabContext {
    state::AppScope &scope;
    Navigator &router;
    SettingsForm &form;
    // The settings page: messages and dialogs show over it.
    QWidget *page;
    bool wide;
};

// The logo's address with a time parameter, so that a replaced logo is never served from a cache:
// joined with "&" when the address already has a query, else with "?".
QString logoPreviewAddress(const QString &path, std::int64_t millis);

// The account deletion's last check: the typed text, trimmed, is exactly "DELETE".
bool isDeleteConfirmation(const QString &typed);

QWidget *buildGeneralTab(const SettingsTabContext &context);
QWidget *buildAccountTab(const SettingsTabContext &context);
QWidget *buildHardwareTab(const SettingsTabContext &context);
QWidget *buildBillingTab(const SettingsTabContext &context);

} // namespace tolvex
