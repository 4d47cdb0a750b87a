/*
 * Builds the two dialogs from plain Qt widgets, sharing three fixed hues and one helper for
 * coloured text. The progress dialog takes its total and skipped count once, at construction;
 * afterwards only setDone changes what it shows, so the code that uploads has to call it after
 * each step. The result dialog is a coroutine: it derives one of three outcomes from the imported
 * count and the error list, fills a content widget to match, hands that to ui::showDialog and
 * stays suspended until the dialog closes.
 */
#include "features/products/widgets/csv_import_dialogs.h"

#include "platform/ui/icon_label.h"
#include "platform/ui/scrolling_column.h"
#include "platform/ui/spinner.h"
#include "shared/widgets/theme_colors.h"

#include <QPushButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvex {

namespace {

// Base hues only: text drawn in them first goes through themeColors::readable, while the icons
// take them unchanged.
const QColor kImportGreen(0x22, 0xC5, 0x5E);
const QColor kImportAmber(0xF5, 0x9E, 0x0B);
const QColor kImportRed(0xEF, 0x44, 0x44);

// The parent has two roles here: it owns the label, and it is the widget whose theme decides which
// shade of the colour can be read.
QLabel *coloredText(const QString &text, const QColor &color, const QString &name, QWidget *parent, int px = 14,
                    bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    // Without this Qt would guess the format, and an error line holding something like "<b>" would
    // be rendered as markup instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The state's colour, as deep (or in the dark theme as light) as the dialog needs to read it.
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; %3")
                             .arg(themeColors::readable(parent, color).name())
                             .arg(px)
                             .arg(bold ? "font-weight: 700;" : ""));
    return label;
}

// One coloured row of the result: an 18 px icon and the text.
QWidget *resultRow(ui::Icon icon, const QString &text, const QColor &color, const QString &name, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    layout->addWidget(new ui::IconLabel(icon, color, 18, row));
    // The stretch of 1 gives the text all the width the icon leaves, so a long text wraps beside
    // the icon.
    layout->addWidget(coloredText(text, color, name, row), 1);
    return row;
}

// The upload cannot be stopped half-way: neither a tap outside nor Escape closes the dialog.
ui::DialogOptions progressOptions()
{
    // Together with the empty reject() of the class this leaves the closing to the code that runs
    // the import, which has to use another way than reject().
    ui::DialogOptions options;
    options.barrierDismissible = false;
    options.escapeDismisses = false;
    options.maxWidth = 420;
    return options;
}

} // namespace

ImportProgressDialog::ImportProgressDialog(int total, int skipped, QWidget *parent)
    : ui::ModalDialog(parent, progressOptions()), m_total(total)
{
    setObjectName(QStringLiteral("importProgressDialog"));
    // The local variable hides the method of the same name, so the call needs "this->" to compile.
    QWidget *panel = this->panel();
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto *titleRow = new QHBoxLayout();
    auto *spinner = new ui::Spinner(panel);
    spinner->setFixedSize(20, 20);
    titleRow->addWidget(spinner);
    auto *title = new QLabel(QStringLiteral("Importing Products..."), panel);
    title->setObjectName(QStringLiteral("importProgressTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    m_bar = new QProgressBar(panel);
    m_bar->setObjectName(QStringLiteral("importProgressBar"));
    // A fixed scale of 1000 steps keeps the bar independent of the total. A range ending at a
    // total of 0 would turn it into Qt's endless busy indicator.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    layout->addWidget(m_bar);
    m_text = new QLabel(panel);
    m_text->setObjectName(QStringLiteral("importProgressText"));
    layout->addWidget(m_text);
    if (skipped > 0)
        layout->addWidget(coloredText(QStringLiteral("%1 rows skipped").arg(skipped), kImportAmber,
                                      QStringLiteral("importProgressSkipped"), panel));
    // Comes last because it writes to both m_bar and m_text, which must exist by then; it also
    // gives the label its first text, such as "0 / 1200 products uploaded".
    setDone(0);
}

// Takes the absolute number uploaded so far, not the number added since the last call.
void ImportProgressDialog::setDone(int done)
{
    m_done = done;
    // Calculated as a double, so that 1000 times a large count cannot overflow an int; the
    // fraction is cut off. With 490 of 1500 done the bar stands at 326. A total of 0 shows an
    // empty bar instead of dividing by zero.
    m_bar->setValue(m_total > 0 ? int(1000.0 * done / m_total) : 0);
    m_text->setText(QStringLiteral("%1 / %2 products uploaded").arg(done).arg(m_total));
}

QCoro::Task<> showImportResultDialog(QWidget *context, int imported, int skipped, QStringList errors)
{
    // Only error lines decide between success and warning; skipped rows alone do not. 490 imported
    // with one error is a warning, 0 imported with one error is a failure, and 0 imported with 5
    // skipped and no error still counts as successful.
    const bool hasErrors = !errors.isEmpty();
    const bool allFailed = imported == 0 && hasErrors;
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("importResultDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);

    const ui::Icon icon = allFailed ? ui::Icon::errorOutline : hasErrors ? ui::Icon::warning : ui::Icon::checkCircle;
    const QColor color = allFailed ? kImportRed : hasErrors ? kImportAmber : kImportGreen;
    const QString title = allFailed   ? QStringLiteral("Import Failed")
                          : hasErrors ? QStringLiteral("Import Completed with Warnings")
                                      : QStringLiteral("Import Successful");
    layout->addWidget(new ui::IconLabel(icon, color, 48, content), 0, Qt::AlignHCenter);
    auto *titleLabel = new QLabel(title, content);
    titleLabel->setObjectName(QStringLiteral("importResultTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    layout->addWidget(titleLabel);

    if (imported > 0)
        layout->addWidget(resultRow(ui::Icon::check, QStringLiteral("%1 products added").arg(imported), kImportGreen,
                                    QStringLiteral("importResultAdded"), content));
    if (skipped > 0)
        layout->addWidget(resultRow(ui::Icon::skip, QStringLiteral("%1 rows skipped").arg(skipped), kImportAmber,
                                    QStringLiteral("importResultSkipped"), content));
    if (hasErrors) {
        layout->addWidget(coloredText(QStringLiteral("Errors:"), kImportRed, QStringLiteral("importResultErrorsTitle"), content, 14, true));
        // The three parts are the scroll area, the widget inside it that owns the labels, and the
        // layout that stacks them.
        const auto [scroll, list, lines] = ui::scrollingColumn(content, {}, 2);
        scroll->setObjectName(QStringLiteral("importResultErrors"));
        // A long list of errors scrolls within this height instead of pushing the OK button down.
        scroll->setMaximumHeight(150);
        for (const QString &error : errors)
            lines->addWidget(coloredText(QStringLiteral("• ") + error, kImportRed, QStringLiteral("importResultError"), list, 12));
        // Takes up the spare height, so that a few errors stay together at the top.
        lines->addStretch();
        scroll->setWidget(list);
        layout->addWidget(scroll);
    }
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("OK"), content);
    ok->setObjectName(QStringLiteral("importResultOk"));
    ok->setProperty("variant", QStringLiteral("text"));
    // The dialog is looked up at the click because it does not exist yet when the button is
    // connected: showDialog receives the content only further down.
    QObject::connect(ok, &QPushButton::clicked, content, [content] {
        if (auto *dialog = ui::ModalDialog::of(content))
            dialog->accept();
    });
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    ui::DialogOptions options;
    options.maxWidth = 440;
    auto shown = ui::showDialog(context, content, options);
    // The dialog's result is not read, since whichever way it closes, there is nothing left to
    // decide.
    co_await std::move(shown);
}

} // namespace tolvex
