// The hardware tab: the receipt printer and paper, a test print, the scanner test field, the
// cloud sync card and the app preferences (language, data retention).

#include "core/utils/plain_failure.h"
#include "features/settings/screens/settings_tabs.h"

#include "core/design/app_colors.h"
#include "core/services/printer_storage.h"
#include "core/services/data_retention_service.h"
#include "core/services/sync_settings_service.h"
#include "core/services/sync_status_service.h"
#include "core/services/thermal_printer_service.h"
#include "core/utils/formatters.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/screens/settings_form.h"
#include "features/settings/widgets/settings_fields.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "platform/ui/chips.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "shared/widgets/theme_colors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace tolvex {

namespace hardwareTab {

// Builds the hardware settings tab: cards for the printer, the scanner, cloud sync and app
// preferences. The printer, sync and preferences cards each have a lambda that rereads the state
// and rewrites their widgets, run once while the card is built and again on change signals. Signal
// blockers keep such a repaint from being taken for a choice by the user. Slow work runs in
// coroutines that hold the page or a widget through a QPointer and test it after waiting. A static
// record shared by all sync cards remembers when the queue was last seen empty.
const QColor kGreen(0x22, 0xC5, 0x5E);
const QColor kRed(0xEF, 0x44, 0x44);
// Serves both as the first entry of the printer list and as the value selectPrinter compares with,
// so the two places have to use this one constant.
const QString kNone = QStringLiteral("None");

// The slider runs from 0 to 2. The default covers the middle step 1 and also any stored number
// outside that range.
QString densityWord(int density)
{
    switch (density) {
    case 0: return QStringLiteral("Light");
    case 2: return QStringLiteral("Dark");
    default: return QStringLiteral("Normal");
    }
}

// The page is not tested here: callers that kept it in a QPointer test it first, since it may have
// turned null in the meantime.
void snack(QWidget *page, const QString &text, const QColor &background, int seconds)
{
    ui::SnackBarOptions options;
    options.duration = std::chrono::seconds(seconds);
    options.backgroundColor = background;
    ui::showSnackBar(page, text, options);
}

// The choice is taken by value because the coroutine goes on after the caller's string is gone.
// The scope is only referenced and must outlive the whole run.
QCoro::Task<> selectPrinter(state::AppScope &scope, QString choice)
{
    if (choice.isEmpty())
        co_return;
    PrinterNotifier &printer = printerProvider(scope);
    if (choice == kNone) {
        // Forgets the raw printer and returns to the system road: nothing more goes to it.
        co_await printer.disconnectPrinter();
        co_return;
    }
    // The steps are awaited one after another, so a step that throws keeps the later ones from
    // running: if saving the name fails, the printer is neither connected nor switched to the USB
    // type.
    co_await UsbPrinterService::saveUsbPrinter(choice);
    // The first argument is the display name, the second the address. The card later looks the
    // address up in the drop-down, so it has to stay the bare name without "USB: ".
    co_await printer.connectPrinter(QStringLiteral("USB: ") + choice, choice);
    co_await printer.setPrinterType(PrinterTypeOption::usb);
}

// Works on the saved printer name, not on the entry the drop-down shows. The page is held by a
// QPointer because it may close while the printer is busy.
QCoro::Task<> testPrint(QPointer<QWidget> page)
{
    const QString name = PrinterStorage::getUsbPrinterName();
    if (name.isEmpty()) {
        if (page)
            ui::showSnackBar(page, QStringLiteral("No printer selected"));
        co_return;
    }
    // The print goes ahead whether or not the page survives; only the message about the result is
    // dropped when the page has gone.
    const bool sent = co_await UsbPrinterService::printTestPage(name);
    if (page)
        snack(page, sent ? QStringLiteral("Test print sent!") : QStringLiteral("Print failed"), sent ? kGreen : kRed, 4);
}

QWidget *printerCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::pointOfSale, QColor(0x3B, 0x82, 0xF6), QStringLiteral("Printer Settings"));
    // Text and colour are placeholders; the lambda at the end of this function sets both before
    // the card is returned.
    auto *badge = settingsUi::pill(QString(), Qt::gray, QStringLiteral("printerStatusBadge"));
    card->setBadge(badge);

    // Spinner and drop-down share this column and just one of them is visible at a time, depending
    // on whether the printer list is loading.
    auto *select = new QWidget();
    auto *selectColumn = new QVBoxLayout(select);
    selectColumn->setContentsMargins(0, 0, 0, 0);
    selectColumn->setSpacing(8);
    selectColumn->addWidget(settingsUi::fieldLabel(QStringLiteral("Select Printer")));
    auto *spinner = new ui::Spinner();
    spinner->setObjectName(QStringLiteral("printerListSpinner"));
    selectColumn->addWidget(spinner);
    state::AppScope *scope = &c.scope;
    // Starts with "None" alone; the repaint below fills in the printers the form has found.
    auto *combo = settingsUi::dropdown(kNone, {kNone}, QStringLiteral("printerDropdown"), [scope](const QString &choice) {
        async::fireAndForget(selectPrinter(*scope, choice), QStringLiteral("selectPrinter"));
    });
    selectColumn->addWidget(combo);
    card->addWidget(select);

    // Paper width and density.
    auto *paper = new QWidget();
    auto *paperRow = new QHBoxLayout(paper);
    paperRow->setContentsMargins(0, 0, 0, 0);
    paperRow->setSpacing(8);
    auto *chips = new ui::ChoiceChipGroup(paper);
    auto *chip58 = new ui::ChoiceChip(QStringLiteral("58mm"), paper);
    chip58->setObjectName(QStringLiteral("paper58Chip"));
    auto *chip80 = new ui::ChoiceChip(QStringLiteral("80mm"), paper);
    chip80->setObjectName(QStringLiteral("paper80Chip"));
    // The number given to each chip is passed on unchanged as the paper size index, so 0 has to
    // stay 58mm and 1 has to stay 80mm, as the repaint below assumes too.
    chips->addChip(chip58, 0);
    chips->addChip(chip80, 1);
    paperRow->addWidget(chip58);
    paperRow->addWidget(chip80);
    paperRow->addStretch(1);
    QObject::connect(chips, &ui::ChoiceChipGroup::selectionChanged, paper, [scope](int index) {
        async::fireAndForget(printerProvider(*scope).setPaperSize(index), QStringLiteral("setPaperSize"));
    });

    auto *density = new QWidget();
    auto *densityColumn = new QVBoxLayout(density);
    densityColumn->setContentsMargins(0, 0, 0, 0);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("densitySlider"));
    // These bounds match the cases in densityWord; a wider range would show "Normal" for the added
    // steps.
    slider->setRange(0, 2);
    // Qt's default page step of 10 would throw the handle from one end to the other on a click in
    // the groove; with 1 it moves a single step.
    slider->setPageStep(1);
    slider->setTickPosition(QSlider::TicksBelow);
    auto *densityLabel = new QLabel();
    densityLabel->setObjectName(QStringLiteral("densityLabel"));
    densityColumn->addWidget(slider);
    densityColumn->addWidget(densityLabel, 0, Qt::AlignHCenter);
    // A QSlider reports values during a drag by default, so dragging from 0 to 2 can store 1 on
    // the way.
    QObject::connect(slider, &QSlider::valueChanged, slider, [scope](int value) {
        async::fireAndForget(printerProvider(*scope).setPrintDensity(value), QStringLiteral("setPrintDensity"));
    });
    card->addWidget(settingsUi::responsiveFields(c.wide, {settingsUi::labelled(QStringLiteral("Paper Width"), paper),
                                                          settingsUi::labelled(QStringLiteral("Density"), density)}));

    auto *test = new QPushButton(ui::Icons::icon(ui::Icon::receipt, AppColors::primary), QStringLiteral("Test Print"));
    test->setObjectName(QStringLiteral("testPrintButton"));
    QPointer<QWidget> page(c.page);
    QObject::connect(test, &QPushButton::clicked, test, [page] { async::fireAndForget(testPrint(page), QStringLiteral("testPrint")); });
    auto *testRow = new QHBoxLayout();
    testRow->addStretch(1);
    testRow->addWidget(test);
    card->content()->addLayout(testRow);

    SettingsForm *form = &c.form;
    // The badge's colours are read on its card: its own palette holds the tint it was given last.
    auto follow = [scope, form, card, badge, spinner, combo, chips, slider, densityLabel] {
        const PrinterState &state = printerProvider(*scope).value();
        const bool connected = state.isConnected();
        const QColor colour = connected ? kGreen : QColor(0x94, 0xA3, 0xB8);
        badge->setText(QStringLiteral("● ") + (connected ? QStringLiteral("Connected") : QStringLiteral("Not connected")));
        const QColor tint = themeColors::withAlpha(colour, 0.12);
        badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 3px 10px; font-weight: 600;")
                                 .arg(themeColors::css(themeColors::readableOnTint(card, colour, tint)), themeColors::css(tint)));
        spinner->setVisible(form->isLoadingPrinters());
        combo->setVisible(!form->isLoadingPrinters());
        // "None" goes in first, so index 0 stands for no printer in every rebuilt list.
        QStringList options{kNone};
        options += form->availablePrinters();
        // The address counts only while connected; a remembered address of a disconnected printer
        // shows as "None".
        const QString chosen = connected ? state.printerAddress().value_or(QString()) : QString();
        // A connected printer may be missing from the list, for instance before it has loaded. It
        // is then appended so that it can be shown: with A found and B connected, the list is
        // None, A, B and index 2 is selected.
        if (!chosen.isEmpty() && chosen != kNone && !options.contains(chosen))
            options.append(chosen);
        // Clearing, filling and selecting all emit index signals. The blocker holds them back
        // until the lambda ends, so a repaint can't reach selectPrinter as if the owner had picked
        // an entry.
        const QSignalBlocker blockCombo(combo);
        combo->clear();
        combo->addItems(options);
        combo->setCurrentIndex(chosen.isEmpty() ? 0 : std::max(0, int(options.indexOf(chosen))));
        const QSignalBlocker blockChips(chips);
        // Index 0 selects 58mm; any other stored index shows as 80mm.
        chips->select(state.paperSizeIndex() == 0 ? 0 : 1);
        // Saving is asynchronous, so a change signal may carry an older value while the owner is
        // still dragging. Setting it then would pull the handle away from the pointer.
        if (!slider->isSliderDown()) {
            const QSignalBlocker blockSlider(slider);
            slider->setValue(state.printDensity());
        }
        // Taken from the stored state rather than the slider, so during a drag the word follows
        // what has been stored.
        densityLabel->setText(densityWord(state.printDensity()));
    };
    follow();
    // The card is the context object of both connections, which therefore end with it.
    QObject::connect(&printerProvider(c.scope), &state::ProviderBase::changed, card, follow);
    QObject::connect(form, &SettingsForm::stateChanged, card, follow);
    return card;
}

QWidget *scannerCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::qrScanner, QColor(0xF5, 0x9E, 0x0B), QStringLiteral("Barcode Scanner"));
    card->addWidget(settingsUi::responsiveFields(
        c.wide, {settingsUi::labelled(QStringLiteral("Prefix"), settingsUi::looseTextField(QStringLiteral("None"), QStringLiteral("scannerPrefix"))),
                 settingsUi::labelled(QStringLiteral("Suffix"),
                                      settingsUi::looseTextField(QStringLiteral("Enter (Return)"), QStringLiteral("scannerSuffix")))}));
    auto *caption = settingsUi::mutedText(QStringLiteral("TEST CONFIGURATION"), 11);
    card->addWidget(caption);
    auto *row = new QHBoxLayout();
    // The cast is not checked at run time: it holds only as long as looseTextField makes a
    // QLineEdit for these arguments.
    auto *field = static_cast<QLineEdit *>(settingsUi::looseTextField({}, QStringLiteral("scannerTestField"),
                                                                      QStringLiteral("Scan an item here to test...")));
    row->addWidget(field, 1);
    auto *reset = new QPushButton(ui::Icons::icon(ui::Icon::refresh, themeColors::onSurfaceVariant(c.page)), QString());
    reset->setObjectName(QStringLiteral("scannerResetButton"));
    // The button shows an icon only, so the tooltip is the one place where its purpose is spelled
    // out.
    reset->setToolTip(QStringLiteral("Reset"));
    QPointer<QWidget> page(c.page);
    QObject::connect(reset, &QPushButton::clicked, reset, [page] {
        if (page)
            snack(page, QStringLiteral("Scan test reset - ready for new scan"), QColor(), 2);
    });
    row->addWidget(reset);
    card->content()->addLayout(row);
    return card;
}

// What the sync card has seen of the database's queue in this run: whether nothing waited when
// it last looked, and until when everything was known to be sent.
struct SeenSynced {
    // Starts false so that a first look that finds writes waiting does not count as the end of a
    // synced spell and record a moment that was never seen.
    bool synced = false;
    // Empty until a card has seen an empty queue in this run.
    std::optional<Timestamp> until;
};

// A function-local static: the record outlives the cards, so leaving the tab and coming back keeps
// it, but it is not stored and starts afresh with the process.
SeenSynced &seenSynced()
{
    static SeenSynced seen;
    return seen;
}

// Follows the queue's count: all sent now, or the moment the first write began to wait.
void noteWaiting(int waiting)
{
    SeenSynced &seen = seenSynced();
    // For counts 0, 3, 5 the time is set at 0, set once more at 3 because the look before was
    // still synced, and left alone at 5. It thus stays at the moment the first write was noticed.
    if (waiting == 0 || seen.synced)
        seen.until = Clock::now();
    // Has to follow the test above, which needs the answer from the previous look.
    seen.synced = waiting == 0;
}

// "Just now" while nothing waits (the card says "Up to date" beside it); otherwise the latest
// moment everything was known to be sent (a manual sync, or the card seeing an empty queue),
// "Never" only when there is none.
QString lastSyncedText(bool upToDate)
{
    if (upToDate)
        return QStringLiteral("Last synced: Just now");
    std::optional<Timestamp> last = SyncSettingsService::lastSyncTime();
    const std::optional<Timestamp> &seen = seenSynced().until;
    // Takes the later of the two moments: a stored sync at 10:00 and an empty queue seen at 10:20
    // give 10:20. With just one of them known, that one is used.
    if (seen && (!last || *last < *seen))
        last = seen;
    return QStringLiteral("Last synced: ") + (last ? Formatters::dateTime(*last) : QStringLiteral("Never"));
}

QWidget *syncCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::cloudSync, kGreen, QStringLiteral("Cloud Synchronization"));
    auto *statusRow = new QHBoxLayout();
    auto *icon = new QLabel();
    // With the corner radius of 20 set further down, this 40 by 40 square is drawn as a circle.
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    statusRow->addWidget(icon);
    auto *texts = new QVBoxLayout();
    texts->addWidget(settingsUi::mutedText(QStringLiteral("Sync Status"), 12));
    auto *status = new QLabel();
    status->setObjectName(QStringLiteral("syncStatusText"));
    status->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    texts->addWidget(status);
    auto *last = settingsUi::mutedText(QString(), 12);
    last->setObjectName(QStringLiteral("lastSyncedText"));
    texts->addWidget(last);
    statusRow->addLayout(texts, 1);
    auto *pending = new QVBoxLayout();
    pending->addWidget(settingsUi::mutedText(QStringLiteral("PENDING"), 11), 0, Qt::AlignRight);
    auto *count = new QLabel();
    count->setObjectName(QStringLiteral("pendingCountText"));
    count->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    pending->addWidget(count, 0, Qt::AlignRight);
    pending->addWidget(settingsUi::mutedText(QStringLiteral("Transactions"), 11), 0, Qt::AlignRight);
    statusRow->addLayout(pending);
    card->content()->addLayout(statusRow);

    auto *syncButton = new QPushButton();
    syncButton->setObjectName(QStringLiteral("syncNowButton"));
    syncButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                             " padding: 10px; font-weight: 600; } QPushButton:disabled { background: %2; }")
                                  .arg(themeColors::css(themeColors::fillForWhite(AppColors::primary)),
                                       themeColors::css(themeColors::withAlpha(AppColors::primary, 0.6))));
    SettingsForm *form = &c.form;
    QObject::connect(syncButton, &QPushButton::clicked, syncButton,
                     [form] { async::fireAndForget(SettingsForm::syncNow(form), QStringLiteral("syncNow")); });
    card->addWidget(syncButton);

    // The interval.
    card->addWidget(settingsUi::divider());
    QStringList labels;
    // A chosen label is turned back into its position in this list, so the labels must keep the
    // order of values(), and no two intervals may share a name.
    for (const SyncInterval &interval : SyncInterval::values())
        labels << interval.displayName();
    auto *interval = settingsUi::dropdown(SyncSettingsService::getSyncInterval().displayName(), labels,
                                          QStringLiteral("syncIntervalDropdown"), [labels](const QString &chosen) {
                                              const auto position = labels.indexOf(chosen);
                                              async::fireAndForget(SyncSettingsService::setSyncInterval(
                                                                       SyncInterval::fromPosition(position)),
                                                                   QStringLiteral("setSyncInterval"));
                                          });
    interval->setMinimumWidth(150);
    auto *intervalTexts = new QWidget();
    auto *intervalColumn = new QVBoxLayout(intervalTexts);
    intervalColumn->setContentsMargins(0, 0, 0, 0);
    auto *intervalTitle = new QLabel(QStringLiteral("Sync Interval"));
    intervalTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    intervalColumn->addWidget(intervalTitle);
    intervalColumn->addWidget(settingsUi::mutedText(QStringLiteral("How often to auto-sync data"), 12));
    auto *intervalRow = new QWidget();
    // The two branches have different pointer types, so one is cast to the common base and the
    // other converts to it. The direction is fixed when the card is built: side by side when wide,
    // stacked otherwise.
    QBoxLayout *intervalLayout = c.wide ? static_cast<QBoxLayout *>(new QHBoxLayout(intervalRow)) : new QVBoxLayout(intervalRow);
    intervalLayout->setContentsMargins(0, 0, 0, 0);
    intervalLayout->addWidget(intervalTexts, 1);
    intervalLayout->addWidget(interval);
    card->addWidget(intervalRow);

    // The real state: what the database still holds for the server, and the last sync.
    auto &unsynced = c.scope.get<UnsyncedCountProvider>();
    // Combines the form's syncing flag, the number of waiting writes and the result of the last
    // run, so every part of the card is repainted from the same reading.
    auto follow = [form, &unsynced, icon, status, last, count, syncButton, card] {
        const int waiting = unsynced.value();
        const SyncStatus run = SyncSettingsService::status();
        // An error matters only while something waits; with an empty queue the card reads "Up to
        // date" even if the last run failed.
        const bool failed = run == SyncStatus::error && waiting > 0;
        // The order decides: a running sync hides an earlier failure, and a failure hides the
        // plain waiting state. With 3 writes waiting after an error the colour is red, and it
        // turns to the primary colour once a retry starts. The status text below uses the same
        // order.
        const QColor colour = form->isSyncing() ? AppColors::primary : (failed ? kRed : (waiting > 0 ? QColor(0xF5, 0x9E, 0x0B) : kGreen));
        // There is no icon for failure: a failed sync has writes waiting, so it shows the upload
        // cloud in red.
        icon->setPixmap(ui::Icons::pixmap(form->isSyncing() ? ui::Icon::cloudSync : (waiting > 0 ? ui::Icon::cloudUpload : ui::Icon::cloudDone),
                                          colour, 22, card->devicePixelRatioF()));
        icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 20px;").arg(themeColors::css(themeColors::withAlpha(colour, 0.12))));
        status->setText(form->isSyncing() ? QStringLiteral("Syncing...")
                                          : failed       ? QStringLiteral("Sync failed")
                                          : waiting > 0  ? QStringLiteral("Waiting to sync")
                                                         : QStringLiteral("Up to date"));
        // Must run before the next line, because lastSyncedText reads the record that is updated
        // here.
        noteWaiting(waiting);
        // During a sync the line keeps showing a time, even when the count is already 0; "Just
        // now" waits for the run to end.
        last->setText(lastSyncedText(!form->isSyncing() && waiting == 0));
        count->setText(QString::number(waiting));
        // Keeps a second sync from being started with this button while one is running.
        syncButton->setEnabled(!form->isSyncing());
        syncButton->setText(form->isSyncing() ? QStringLiteral("Syncing...") : QStringLiteral("Sync Now"));
        syncButton->setIcon(form->isSyncing() ? QIcon() : ui::Icons::icon(ui::Icon::refresh, Qt::white));
    };
    follow();
    QObject::connect(&unsynced, &state::ProviderBase::changed, card, follow);
    QObject::connect(form, &SettingsForm::stateChanged, card, follow);
    return card;
}

// The periods the start-up clean-up honours, as the list shows them.
QString retentionLabel(const RetentionPeriod &period)
{
    // Without a default branch a compiler can warn when a new period has no label. The empty
    // string at the end answers for a value outside the listed ones.
    switch (period) {
    case RetentionPeriod::days30: return QStringLiteral("30 days");
    case RetentionPeriod::days90: return QStringLiteral("90 days");
    case RetentionPeriod::year1: return QStringLiteral("1 year");
    case RetentionPeriod::forever: return QStringLiteral("Forever");
    }
    return {};
}

QWidget *preferenceToggle(const QString &title, const QString &description, bool on, const QString &badge = {})
{
    auto *row = new QWidget();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout();
    auto *titleRow = new QHBoxLayout();
    auto *name = new QLabel(title);
    name->setStyleSheet(QStringLiteral("font-weight: 600;"));
    titleRow->addWidget(name);
    // The tag is optional: with an empty badge no label is made, so no empty coloured box appears
    // beside the title.
    if (!badge.isEmpty()) {
        auto *tag = new QLabel(badge);
        tag->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 4px; padding: 1px 5px;"
                                          " font-size: 9px; font-weight: 700;")
                               .arg(themeColors::fillForWhite(QColor(0x3B, 0x82, 0xF6)).name()));
        titleRow->addWidget(tag);
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    texts->addWidget(settingsUi::mutedText(description, 12));
    layout->addLayout(texts, 1);
    // Shows a fixed state: offline working is always on and there is no voice input.
    auto *toggle = new QCheckBox();
    toggle->setChecked(on);
    toggle->setEnabled(false);
    layout->addWidget(toggle);
    return row;
}

// Whether moving from `current` to `chosen` lets the clean-up delete records it keeps now.
bool shortens(RetentionPeriod current, RetentionPeriod chosen)
{
    // A negative day count means no limit. Going from 90 to 30 days or from no limit to 90
    // shortens; going from 30 to 90, from 90 to no limit, or keeping the same period does not.
    return chosen.days() >= 0 && (current.days() < 0 || chosen.days() < current.days());
}

// The drop-down is filled in the order of values(), so a position there is also the row. The
// period has to be one of them, otherwise the result is one past the last row.
int retentionIndex(RetentionPeriod period)
{
    const auto &values = RetentionPeriod::values();
    return int(std::find(values.begin(), values.end(), period) - values.begin());
}

// A shorter period deletes records at the next start: the owner is told how many and confirms
// first. Cancelled (or uncountable), the drop-down goes back to the period kept.
QCoro::Task<> chooseRetention(QPointer<QComboBox> retention, state::AppScope *scope, RetentionPeriod chosen)
{
    // This reference is used again after both waits below, so the scope has to outlive the
    // coroutine.
    SettingsNotifier &settings = settingsProvider(*scope).notifier();
    const RetentionPeriod current = RetentionPeriod::fromDays(settings.value().retentionDays());
    // An equal or longer period puts no further records at risk, so it is stored at once without a
    // count or a question.
    if (!shortens(current, chosen)) {
        settings.setRetentionDays(chosen.days());
        co_return;
    }
    ExpiredRecords expired;
    // A failed count ends the change: the owner can't be told what would be lost, so the old
    // period stays stored and the drop-down is set back to it.
    try {
        expired = co_await DataRetentionService(chosen).countExpiredData();
    } catch (const std::exception &error) {
        // The drop-down may have been destroyed during the count. Putting it back and showing the
        // message both need it, so both are skipped then.
        if (retention) {
            retention->setCurrentIndex(retentionIndex(current));
            snack(retention, QStringLiteral("Could not count the records to delete: ") + plainFailureText(error, QStringLiteral("Count of records to delete")), kRed, 4);
        }
        co_return;
    }
    // If the page went before the question could be asked, nothing has been confirmed and the
    // stored period stays as it was.
    if (!retention)
        co_return;
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("shortenRetentionDialog"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 16);
    auto *title = new QLabel(QStringLiteral("Keep only ") + retentionLabel(chosen) + QStringLiteral("?"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    column->addWidget(title);
    // Picks the singular for exactly 1, so the counts read "1 bill" but "0 bills" and "2 bills".
    const auto counted = [](qint64 count, const QString &one, const QString &many) {
        return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
    };
    // With 1 bill, 4 expenses and a choice of 30 days the text begins "1 bill and 4 expenses older
    // than 30 days".
    auto *text = new QLabel(counted(expired.bills, QStringLiteral("bill"), QStringLiteral("bills")) + QStringLiteral(" and ")
                            + counted(expired.expenses, QStringLiteral("expense"), QStringLiteral("expenses"))
                            + QStringLiteral(" older than ") + retentionLabel(chosen)
                            + QStringLiteral(" will be deleted when Tolvex next starts. This cannot be undone."));
    text->setObjectName(QStringLiteral("shortenRetentionText"));
    text->setWordWrap(true);
    column->addWidget(text);
    column->addWidget(settingsUi::dialogButtons(content, QStringLiteral("Delete and keep ") + retentionLabel(chosen),
                                                QStringLiteral("shortenRetention")));
    // When the owner declines, the stored setting is read again instead of reusing the period from
    // the start, since it may have changed while the question was open.
    const bool confirmed = co_await settingsUi::confirm(retention, content);
    // The owner's answer stands even if the page went meanwhile.
    if (confirmed)
        settings.setRetentionDays(chosen.days());
    else if (retention)
        retention->setCurrentIndex(retentionIndex(RetentionPeriod::fromDays(settings.value().retentionDays())));
}

QWidget *preferencesCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::settings, QColor(0x63, 0x66, 0xF1), QStringLiteral("App Preferences"));
    auto &settings = settingsProvider(c.scope);
    QStringList names;
    QStringList codes;
    // Names and codes are filled side by side, so the same position in both lists belongs to the
    // same language. The drop-down handler and the repaint rely on that.
    for (const AppLanguage &language : AppLanguage::values()) {
        names << language.displayName;
        codes << language.code;
    }
    state::AppScope *scope = &c.scope;
    // Made without a current value; the repaint at the end of the function selects the stored
    // language before the card is returned.
    auto *language = settingsUi::dropdown(QString(), names, QStringLiteral("languageDropdown"), [scope, names, codes](const QString &chosen) {
        const auto index = names.indexOf(chosen);
        if (index >= 0)
            settingsProvider(*scope).notifier().setLanguage(codes.at(index));
    });
    card->addWidget(settingsUi::labelled(QStringLiteral("Language"), language));

    QStringList periods;
    for (const RetentionPeriod &period : RetentionPeriod::values())
        periods << retentionLabel(period);
    auto *retention = settingsUi::dropdown(QString(), periods, QStringLiteral("retentionDropdown"), {});
    // QComboBox emits activated only when the user picks an entry, not when code sets the index.
    // chooseRetention can therefore put the drop-down back without starting itself again.
    QObject::connect(retention, &QComboBox::activated, retention, [retention, scope](int index) {
        // The index is used directly on values(), so a negative one or one past the end has to be
        // stopped here.
        if (index >= 0 && index < int(RetentionPeriod::values().size()))
            async::fireAndForget(chooseRetention(retention, scope, RetentionPeriod::values()[std::size_t(index)]),
                                 QStringLiteral("Data retention"));
    });
    card->addWidget(settingsUi::labelled(QStringLiteral("Data Retention"), retention));
    card->addWidget(preferenceToggle(QStringLiteral("Offline Mode"),
                                     QStringLiteral("Continue billing even when the internet connection is lost. Data will sync "
                                                    "automatically when back online."),
                                     true));
    card->addWidget(preferenceToggle(QStringLiteral("Voice Input"),
                                     QStringLiteral("Enable product search using voice commands. Supports English and Hindi (Hinglish)."),
                                     false, QStringLiteral("BETA")));
    auto *help = new QFrame();
    help->setObjectName(QStringLiteral("hardwareHelpBox"));
    // The rule is tied to the object name because QLabel is itself a QFrame: a rule for the class
    // would paint the tinted box behind each label inside as well.
    help->setStyleSheet(QStringLiteral("#hardwareHelpBox { background: %1; border-radius: 8px; }")
                            .arg(themeColors::css(themeColors::withAlpha(QColor(0x3B, 0x82, 0xF6), 0.08))));
    auto *helpRow = new QHBoxLayout(help);
    auto *helpIcon = new QLabel();
    helpIcon->setPixmap(ui::Icons::pixmap(ui::Icon::info, QColor(0x3B, 0x82, 0xF6), 20, help->devicePixelRatioF()));
    helpRow->addWidget(helpIcon, 0, Qt::AlignTop);
    auto *helpTexts = new QVBoxLayout();
    auto *helpTitle = new QLabel(QStringLiteral("Need Help?"));
    helpTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    helpTexts->addWidget(helpTitle);
    helpTexts->addWidget(settingsUi::mutedText(
        QStringLiteral("If your hardware isn't connecting, try restarting the Tolvex app or re-pairing your Bluetooth device."), 12));
    helpRow->addLayout(helpTexts, 1);
    card->addWidget(help);

    auto follow = [&settings, language, retention, codes] {
        const AppSettings &now = settings.value();
        // Keeps the repaint from coming back as a language choice and storing the setting again.
        const QSignalBlocker blockLanguage(language);
        // A stored code that is not on the list gives -1, which is raised to 0, so the first
        // language is shown.
        language->setCurrentIndex(std::max(0, int(codes.indexOf(now.languageCode()))));
        const QSignalBlocker blockRetention(retention);
        // A stored count the list does not offer shows as the period the clean-up applies to it.
        retention->setCurrentIndex(retentionIndex(RetentionPeriod::fromDays(now.retentionDays())));
    };
    // Both drop-downs were made without a selection, so this first run is what makes them show the
    // stored values.
    follow();
    QObject::connect(&settings, &state::ProviderBase::changed, card, follow);
    return card;
}

} // namespace hardwareTab

// The cards keep pointers to the scope and the form taken out of the context, not the context
// itself. It may be short-lived, but the scope and the form must outlast the widgets built here.
QWidget *buildHardwareTab(const SettingsTabContext &context)
{
    return settingsUi::responsiveColumns(context.wide, {hardwareTab::printerCard(context), hardwareTab::scannerCard(context)},
                                         {hardwareTab::syncCard(context), hardwareTab::preferencesCard(context)});
}

} // namespace tolvex
