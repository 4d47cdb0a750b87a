#pragma once

#include <QCoroTask>

#include <QString>

#include <memory>

class QPageSize;
class QPrinter;
class QWidget;

namespace tolvex::ui {

// Asks for a printer through Qt's print dialog, suggesting "<fileName>.pdf" in the user's
// documents folder. Answers the printer to paint on, or null when the dialog was cancelled.
QCoro::Task<std::shared_ptr<QPrinter>> askPdfPrinter(QWidget *context, QString fileName, QPageSize pageSize);

} // namespace tolvex::ui
