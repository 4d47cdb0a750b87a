/*
 * Builds the export dialog and runs one export from it. The chips write the chosen period and
 * format into m_range and m_format; a click on the export button starts the coroutine runExport(),
 * which copies both, awaits the exporter and reports through the snack bar host found from the
 * context. m_exporting keeps a second run from starting. The dialog can be closed and deleted
 * while the export is suspended, so the coroutine holds it through a QPointer and looks at it
 * again after the await.
 */
#include "features/billing/widgets/bills_export_dialog.h"

#include "core/design/app_colors.h"
#include "core/utils/plain_failure.h"
#include "platform/async/async.h"
#include "platform/ui/chips.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/icons.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

namespace {

const QColor kExportFailureRed(0xF4, 0x43, 0x36);

QLabel *exportHeading(const QString &text, QWidget *parent)
{
    auto *label = ui::textLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600; color: %1;").arg(themeColors::css(themeColors::muted(parent))));
    return label;
}

// The marked chip of a group: the primary colour at 15 % under the primary colour's text.
QString exportChipStyle(const QWidget *context)
{
    // The checked text colour is worked out against the same tint that %3 paints, so the 0.15 in
    // both withAlpha calls has to change together; otherwise the contrast is computed for a ground
    // that is not there.
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 6px 12px; background: transparent;"
                          " color: %2; font-weight: 400; }"
                          "QPushButton:checked { background: %3; color: %4; font-weight: 600; border-color: %5; }")
        .arg(themeColors::css(themeColors::divider(context)), themeColors::css(themeColors::onSurface(context)),
             themeColors::css(themeColors::withAlpha(AppColors::primary, 0.15)),
             themeColors::css(themeColors::readableOnTint(context, AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.15))),
             themeColors::css(themeColors::withAlpha(AppColors::primary, 0.4)));
}

// The exporter used when the constructor gets none. Both arguments are taken by value, so the
// coroutine's frame holds them while it is suspended.
QCoro::Task<ExportResult> exportWithService(ExportRange range, ExportFormat format)
{
    // The service lives in the coroutine's frame and so outlasts the task awaited from it; as a
    // temporary of a plain function it would be gone before the export ended.
    const DataExportService service;
    if (format == ExportFormat::json)
        co_return co_await service.exportBillsToJSON(range);
    co_return co_await service.exportBillsToCSV(range);
}

} // namespace

BillsExportDialog::BillsExportDialog(QWidget *context, Exporter exporter)
    : ui::ModalDialog(context, ui::DialogOptions{.maxWidth = 360}),
      m_exporter(exporter ? std::move(exporter) : Exporter(&exportWithService)), m_host(ui::SnackBarHost::of(context))
{
    setObjectName(QStringLiteral("billsExportDialog"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(panel());
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::download, AppColors::primary, 24, devicePixelRatioF()));
    auto *title = new QLabel(QStringLiteral("Export Bills"), panel());
    title->setObjectName(QStringLiteral("billsExportTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    titleRow->addWidget(icon);
    titleRow->addSpacing(8);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    const QString chipStyle = exportChipStyle(context);
    layout->addWidget(exportHeading(QStringLiteral("Date Range"), panel()));
    auto *ranges = new QWidget(panel());
    auto *flow = new ui::FlowLayout(ranges, 8, 8);
    auto *rangeGroup = new ui::ChoiceChipGroup(this);
    for (const ExportRange range : ExportRange::values()) {
        auto *chip = new ui::ChoiceChip(range.displayName(), ranges);
        chip->setObjectName(QStringLiteral("billsExportRange%1").arg(int(range)));
        chip->setStyleSheet(chipStyle);
        chip->setCursor(Qt::PointingHandCursor);
        flow->addWidget(chip);
        rangeGroup->addChip(chip, int(range));
    }
    // Selected before the handler is connected, so the preset comes from m_range and does not pass
    // through the lambda. The ids are the ints given to addChip(), which is what makes the cast
    // back to a Kind valid.
    rangeGroup->select(int(m_range));
    connect(rangeGroup, &ui::ChoiceChipGroup::selectionChanged, this, [this](int id) { m_range = ExportRange::Kind(id); });
    layout->addWidget(ranges);

    layout->addWidget(exportHeading(QStringLiteral("Format"), panel()));
    auto *formats = new QHBoxLayout;
    formats->setSpacing(8);
    auto *formatGroup = new ui::ChoiceChipGroup(this);
    for (const ExportFormat format : ExportFormat::values()) {
        auto *chip = new ui::ChoiceChip(format.displayName(), panel());
        // Built from the display name, unlike the numbered range chips, so a changed display name
        // changes this object name too.
        chip->setObjectName(QStringLiteral("billsExportFormat%1").arg(format.displayName()));
        chip->setStyleSheet(chipStyle);
        chip->setCursor(Qt::PointingHandCursor);
        formats->addWidget(chip);
        formatGroup->addChip(chip, int(format));
    }
    formats->addStretch(1);
    formatGroup->select(int(m_format));
    layout->addLayout(formats);
    // Filled from m_format directly: the select() above ran before the handler below was
    // connected, so no signal sets the first description.
    m_description = new QLabel(m_format.description(), panel());
    m_description->setObjectName(QStringLiteral("billsExportDescription"));
    m_description->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(themeColors::css(themeColors::muted(context))));
    layout->addWidget(m_description);
    connect(formatGroup, &ui::ChoiceChipGroup::selectionChanged, this, [this](int id) {
        m_format = ExportFormat::Kind(id);
        m_description->setText(m_format.description());
    });

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), panel());
    m_cancel->setObjectName(QStringLiteral("billsExportCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_export = new QPushButton(ui::Icons::icon(ui::Icon::download, Qt::white), QStringLiteral("Export"), panel());
    m_export->setObjectName(QStringLiteral("billsExportButton"));
    m_export->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 8px 16px;"
                                           " font-weight: 600; } QPushButton:disabled { background: %2; }")
                                .arg(themeColors::fillForWhite(AppColors::primary).name(), themeColors::css(themeColors::withAlpha(AppColors::primary, 0.5))));
    for (QPushButton *button : {m_cancel, m_export})
        button->setCursor(Qt::PointingHandCursor);
    actions->addWidget(m_cancel);
    actions->addWidget(m_export);
    layout->addLayout(actions);
    connect(m_cancel, &QPushButton::clicked, this, &ModalDialog::reject);
    // The task receives a QPointer made from `this`, not the bare pointer, because the dialog may
    // be deleted while the task waits.
    connect(m_export, &QPushButton::clicked, this, [this] { async::fireAndForget(runExport(this), QStringLiteral("Export bills")); });
}

BillsExportDialog::~BillsExportDialog() = default;

BillsExportDialog *BillsExportDialog::open(QWidget *context, Exporter exporter)
{
    auto *dialog = new BillsExportDialog(context, std::move(exporter));
    // The dialog frees itself once it finishes, so the returned pointer is good only until then
    // and the caller must not delete it.
    connect(dialog, &ui::ModalDialog::finished, dialog, &QObject::deleteLater);
    // The qualified name is needed: the static open() of this class hides the base's open() from
    // name lookup.
    dialog->ui::ModalDialog::open();
    return dialog;
}

QString BillsExportDialog::resultMessage(const ExportResult &result)
{
    // With 12 records and the path "bills.csv" this gives "✅ Exported 12 bills to bills.csv"; an
    // absent path leaves the end empty. Both values go into one arg() call, so a "%1" inside a
    // path is kept as text and not replaced in a second pass.
    if (result.success)
        return QStringLiteral("✅ Exported %1 bills to %2").arg(QString::number(result.recordCount), result.filePath.value_or(QString()));
    return QStringLiteral("❌ ") + result.errorMessage.value_or(QString());
}

QCoro::Task<> BillsExportDialog::runExport(QPointer<BillsExportDialog> self)
{
    // The code up to the co_await runs inside the click itself, so the dialog still exists here
    // and the flag is set before another click can arrive.
    if (self->m_exporting)
        co_return;
    self->m_exporting = true;
    self->m_cancel->setEnabled(false);
    self->m_export->setEnabled(false);
    self->m_export->setText(QStringLiteral("Exporting..."));
    self->m_export->setIcon(QIcon());
    auto *spinner = new ui::Spinner(self->m_export);
    spinner->setObjectName(QStringLiteral("billsExportSpinner"));
    spinner->setDiameter(14);
    spinner->setColor(Qt::white);
    // The spinner covers x 10 to 24 and is centred in height: a button 36 high puts it at y 11.
    // The left padding of 32 set below then leaves 8 px between the spinner and the text.
    spinner->move(10, (self->m_export->height() - 14) / 2);
    // Appended after the constructor's rules, the later rule of equal weight wins for the left
    // padding alone; the other paddings and the colours stay.
    self->m_export->setStyleSheet(self->m_export->styleSheet() + QStringLiteral(" QPushButton { padding-left: 32px; }"));
    spinner->show();

    // Copied out now, because after the await the dialog may be gone while its members would still
    // be needed.
    QPointer<ui::SnackBarHost> host = self->m_host;
    const ExportRange range = self->m_range;
    const ExportFormat format = self->m_format;
    ExportResult result;
    try {
        result = co_await self->m_exporter(range, format);
    } catch (const std::exception &error) {
        result.errorMessage = plainFailureText(error, QStringLiteral("Bills export")); // the service never throws; a stand-in might
    }
    // Both tests are needed: a dismissed dialog lives on until its deleteLater is handled, and
    // from then on the pointer is null.
    if (!self || !self->isOpen())
        co_return; // dismissed meanwhile: the export finishes unseen
    const QString message = resultMessage(result);
    // Closing schedules the dialog's deletion, so from here on only locals are used: the message,
    // the result and the host.
    self->accept();
    if (!host)
        co_return;
    ui::SnackBarOptions options;
    if (!result.success)
        options.backgroundColor = kExportFailureRed;
    host->show(message, options);
}

} // namespace tolvex
