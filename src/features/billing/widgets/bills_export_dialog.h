#pragma once

// "Export Bills": the period and the format of a bills export, chosen with chips; "Export" runs
// the export service and closes the dialog with its outcome in a snack bar of the window. Every
// opening starts at "Last 30 days" and CSV. A tap outside closes it at any time; an export that
// was running then finishes unseen.

#include "core/services/data_export_service.h"
#include "platform/ui/modal_dialog.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace tolvex {

namespace ui {
class ChoiceChipGroup;
class SnackBarHost;
}

class BillsExportDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    // Runs one export; the service's two exports by default (tests hold it to look at the dialog
    // while it runs).
    using Exporter = std::function<QCoro::Task<ExportResult>(ExportRange range, ExportFormat format)>;

    explicit BillsExportDialog(QWidget *context, Exporter exporter = {});
    ~BillsExportDialog() override;

    static BillsExportDialog *open(QWidget *context, Exporter exporter = {});

    ExportRange range() const { return m_range; }
    ExportFormat format() const { return m_format; }
    bool isExporting() const { return m_exporting; }

    // The outcome's message, as the snack bar shows it.
    static QString resultMessage(const ExportResult &result);

private:
    static QCoro::Task<> runExport(QPointer<BillsExportDialog> self);

    Exporter m_exporter;
    ExportRange m_range = ExportRange::last30Days;
    ExportFormat m_format = ExportFormat::csv;
    bool m_exporting = false;
    QLabel *m_description = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_export = nullptr;
    ui::SnackBarHost *m_host = nullptr;
};

} // namespace tolvex
