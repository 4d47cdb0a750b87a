/*
 * Lists the printers, asks for a destination, then writes the PDF to a file or hands it to the
 * print system. The answer travels as an optional string: nothing means cancelled, an empty one
 * means save, any other is a printer's name. The coroutines take their texts, lists and bytes by
 * value because they read them after suspending. The context widget may be destroyed during a
 * wait, so it is held through a QPointer.
 */
#include "platform/ui/pdf_print_dialog.h"

#include "platform/os/folders.h"
#include "platform/printing/print_system.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_label.h"
#include "platform/ui/wrapped_text.h"

#include <QButtonGroup>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <optional>

namespace tolvex::ui {

namespace pdf_destination {

// The printers a PDF may go to: available, and not raw.
QStringList pdfPrinters(const QList<printing::PrinterInfo> &printers, const QStringList &rawQueues)
{
    QStringList names;
    for (const printing::PrinterInfo &printer : printers) {
        // Either sign of a raw queue is enough to leave it out: the print system's flag or an
        // exact, case-sensitive match in rawQueues.
        if (printer.isAvailable && !printer.isRaw && !rawQueues.contains(printer.name))
            names << printer.name;
    }
    return names;
}

// "<name>.pdf" in the folder, or "<name> (2).pdf" and so on when that is taken.
QString freePath(const QString &folder, const QString &fileName)
{
    QString safe = fileName;
    // A slash in the name would otherwise point into a subfolder: "Invoice 1/2" becomes "Invoice
    // 1-2.pdf".
    safe.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char('\\'), QLatin1Char('-'));
    const QDir dir(folder);
    QString path = dir.filePath(safe + QStringLiteral(".pdf"));
    // Counting starts at 2, the unnumbered file being the first: with "A.pdf" and "A (2).pdf"
    // there, the result is "A (3).pdf".
    for (int n = 2; QFile::exists(path); ++n)
        path = dir.filePath(safe + QStringLiteral(" (") + QString::number(n) + QStringLiteral(").pdf"));
    return path;
}

// Writes through QSaveFile, which puts the bytes in a temporary file and renames it on commit, so
// a failure leaves no half-written PDF at the path. The conditions run in order: open, write the
// full length, commit; the first that fails throws with the file's error text.
void savePdf(const QString &path, const QByteArray &pdf)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
}

// A choice whose text breaks onto more lines where the dialog is narrow (a printer's queue name
// can be a long word: "HP_LaserJet_Pro_MFP_M428fdw"), inside a word only where one is wider than
// the line. The whole text is its accessible name.
class WrappingRadioButton : public QRadioButton {
public:
    // The base class is built before m_whole, so it copies the text before the member moves it.
    // The accessible name is set apart because text() later holds line breaks.
    WrappingRadioButton(QString text, QWidget *parent) : QRadioButton(text, parent), m_whole(std::move(text)) { setAccessibleName(m_whole); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QRadioButton::resizeEvent(event);
        QStyleOptionButton option;
        initStyleOption(&option);
        // Only the part beside the radio indicator can hold text, so the wrapping width comes from
        // the style and not from width(). At a room of 200 the lines wrap at 198; at 30 the floor
        // of 40 applies.
        const int room = style()->subElementRect(QStyle::SE_RadioButtonContents, &option, this).width();
        const QString lines = wrappedLines(m_whole, font(), std::max(room - 2, 40), 4).join(QLatin1Char('\n'));
        // Setting a text asks for a new layout, which can resize the button again; leaving an
        // unchanged text alone ends that cycle.
        if (lines != text())
            setText(lines);
    }

private:
    QString m_whole;
};

// The choice: an empty text saves a file, any other is a printer's name; nothing when cancelled.
QCoro::Task<std::optional<QString>> askDestination(QWidget *context, QStringList printers)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pdfDestinationDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Print or save"), content);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    layout->addWidget(title);
    auto *choices = new QButtonGroup(content);
    // This button gets no "printer" property, which is how the end of the function tells saving
    // from printing. It starts checked, so confirming at once saves a file.
    auto *save = new QRadioButton(QStringLiteral("Save as PDF in Documents"), content);
    save->setObjectName(QStringLiteral("pdfDestinationSave"));
    save->setChecked(true);
    choices->addButton(save);
    layout->addWidget(save);
    for (const QString &printer : std::as_const(printers)) {
        auto *option = new WrappingRadioButton(QStringLiteral("Print on ") + isolated(printer), content);
        option->setObjectName(QStringLiteral("pdfDestinationPrinter"));
        // The label carries a prefix and goes through isolated(), so the plain queue name is kept
        // here for the print job.
        option->setProperty("printer", printer);
        choices->addButton(option);
        layout->addWidget(option);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), content);
    cancel->setObjectName(QStringLiteral("pdfDestinationCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *go = new QPushButton(QStringLiteral("Continue"), content);
    go->setObjectName(QStringLiteral("pdfDestinationConfirm"));
    // The dialog does not exist yet while the content is built, so it is looked up only at the
    // click.
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { ModalDialog::of(content)->reject(); });
    QObject::connect(go, &QPushButton::clicked, content, [content] { ModalDialog::of(content)->accept(); });
    buttons->addWidget(cancel);
    buttons->addWidget(go);
    layout->addLayout(buttons);

    // The group belongs to the content and may be gone when the wait ends; the pointer is then
    // null and the answer counts as cancelled.
    QPointer<QButtonGroup> group(choices);
    DialogOptions options;
    options.maxWidth = 420;
    const int answer = co_await showDialog(context, content, options);
    if (answer != ModalDialog::Accepted || !group || !group->checkedButton())
        co_return std::nullopt;
    // A property that was not set reads as an empty string, so the save choice returns "" and a
    // printer's choice returns its name.
    co_return group->checkedButton()->property("printer").toString();
}

} // namespace pdf_destination

QCoro::Task<> printOrSavePdf(QWidget *context, QString fileName, QByteArray pdf, QStringList rawQueues)
{
    QPointer<QWidget> guard(context);
    QList<printing::PrinterInfo> printers;
    // Only a PrintError while listing is absorbed; the list then stays empty and saving is the one
    // choice. Errors from saving or from print() below reach the caller.
    try {
        printers = co_await printing::PrintSystem::current().printers();
    } catch (const printing::PrintError &) {
        // Without the print server the file is still there to choose.
    }
    // Nothing is asked over a page that closed, or that was left for another, meanwhile.
    if (!guard || !guard->isVisible())
        co_return;
    const std::optional<QString> printer =
        co_await pdf_destination::askDestination(guard, pdf_destination::pdfPrinters(printers, rawQueues));
    if (!printer)
        co_return;
    QString done;
    if (printer->isEmpty()) {
        const QString path = pdf_destination::freePath(os::Folders::documentsDir(), fileName);
        pdf_destination::savePdf(path, pdf);
        done = QStringLiteral("Saved to ") + QDir::toNativeSeparators(path);
    } else {
        printing::PrintJob job{*printer, fileName, printing::DocumentFormat::pdf, pdf};
        co_await printing::PrintSystem::current().print(std::move(job));
        done = QStringLiteral("Sent to ") + *printer;
    }
    // The file is written or the job sent even if the page closed during the wait; only the
    // message needs the widget.
    if (guard)
        showSnackBar(guard, done);
}

} // namespace tolvex::ui
