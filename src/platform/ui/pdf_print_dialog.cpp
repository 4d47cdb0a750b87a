#include "platform/ui/pdf_print_dialog.h"

#include "platform/os/folders.h"

#include <QDir>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>

#include <QCoroCore>

namespace tolvex::ui {

QCoro::Task<std::shared_ptr<QPrinter>> askPdfPrinter(QWidget *context, QString fileName, QPageSize pageSize)
{
    QPointer<QWidget> guard(context);
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(fileName);
    printer->setOutputFileName(QDir(os::Folders::documentsDir()).filePath(fileName + QStringLiteral(".pdf")));
    printer->setPageLayout(QPageLayout(pageSize, QPageLayout::Portrait, QMarginsF()));
    QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), guard ? guard->window() : nullptr);
    dialog->open();
    // Deleted only once the result is in: the awaited signal reaches this coroutine queued, and
    // never if the dialog is deleted on closing first.
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::shared_ptr<QPrinter>();
    co_return printer;
}

} // namespace tolvex::ui
