#pragma once

// The dialogs of the CSV import: the progress while products upload, and the result with the
// numbers added and skipped and the error lines.

#include <QCoroTask>
#include "platform/ui/modal_dialog.h"

#include <QStringList>

class QLabel;
class QProgressBar;

namespace tolvex {

// Stays until the import closes it: a click outside or Escape does not.
class ImportProgressDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    ImportProgressDialog(int total, int skipped, QWidget *parent);
    void setDone(int done);
    int done() const { return m_done; }

    void reject() override {}

private:
    int m_total;
    int m_done = 0;
    QProgressBar *m_bar;
    QLabel *m_text;
};

// Shows the result and completes when "OK" closes it.
QCoro::Task<> showImportResultDialog(QWidget *context, int imported, int skipped, QStringList errors);

} // namespace tolvex
