/*
 * Prints one bill by the printer type in the state it is given, and shows a snack bar when that
 * does not succeed. The PDF road first needs a target: the remembered system printer, else one
 * looked up by the raw queue name, else the machine's default or first printer. Both roads get the
 * same prepared receipt texts, and the queue and system printer names come from PrinterStorage,
 * not from the passed state. The helpers answer false or nothing when they catch a standard
 * exception, so the entry method chooses the user's message.
 */
#include "core/services/print_helper.h"

#include "core/services/printer_storage.h"
#include "core/services/receipt_service.h"
#include "core/services/sunmi_printer_service.h"
#include "core/services/thermal_printer_service.h"
#include "platform/async/async.h"
#include "platform/log/debug_log.h"
#include "platform/printing/print_system.h"
#include "platform/ui/snack_bar.h"

#include <QPointer>

namespace tolvex {

namespace print_dispatch {

const QString kComponent = QStringLiteral("PrintHelper");
const QString kSelectPrinter = QStringLiteral("Print failed. Select your printer in Settings → Hardware.");
const QString kNoPrinter = QStringLiteral("Print failed: No printer selected. Go to Settings → Hardware.");
const QString kReconnect = QStringLiteral("Print failed. Reconnect your printer in Settings → Hardware.");
const QString kChromeOnly = QStringLiteral("USB printing requires Chrome on Windows. Use Settings → Hardware to connect.");

// Kept apart because the advice differs: `noPrinter` sends the user to choose a printer, `failed`
// to reconnect the one that was tried.
enum class Outcome { printed, noPrinter, failed };

// The printer's own footer; without one, the footer the shop set for its bills; without that,
// the receipt's default.
std::optional<QString> footerFor(const PrinterState &state, const std::optional<UserModel> &profile)
{
    // Empty text counts as unset, so an empty printer footer does not blank the receipt but lets
    // the profile's footer through.
    if (!state.receiptFooter().isEmpty())
        return state.receiptFooter();
    if (profile && !profile->settings().receiptFooter().isEmpty())
        return profile->settings().receiptFooter();
    return std::nullopt;
}

} // namespace print_dispatch

// The system and webSerial cases report for themselves and return. The others leave their result
// in `outcome`, which becomes a message after the switch; `printed` stays silent.
QCoro::Task<> PrintHelper::printReceipt(BillModel bill, PrinterState printerState, ui::SnackBarHost *host,
                                        std::optional<UserModel> profile, std::function<void()> onRetry)
{
    using print_dispatch::Outcome;
    // The window can be destroyed while a print is awaited. QPointer turns null then, where the
    // bare `host` would dangle.
    const QPointer<ui::SnackBarHost> snackBars(host);
    auto tell = [&snackBars, &onRetry](const QString &text, bool offerRetry) {
        if (!snackBars) {
            debugLog::warning(print_dispatch::kComponent, QStringLiteral("No window left to show: ") + text);
            return;
        }
        ui::SnackBarOptions options;
        options.duration = std::chrono::seconds(4);
        // Both are needed: a failure worth repeating and a callback to repeat it with. An empty
        // std::function must not become a button, since calling it throws.
        if (offerRetry && onRetry)
            options.action = ui::SnackBarAction{QStringLiteral("Retry"), onRetry};
        snackBars->show(text, options);
    };

    try {
        // Built inside the try, so a standard exception from preparing the texts is also shown as
        // a failed print.
        ReceiptTexts texts = ReceiptTexts::fromProfile(profile, print_dispatch::footerFor(printerState, profile));
        const QString rawPrinter = PrinterStorage::getUsbPrinterName();
        // Cases that break without trying a printer keep this value and end in the "No printer
        // selected" message.
        Outcome outcome = Outcome::noPrinter;
        switch (printerState.printerType()) {
        case PrinterTypeOption::system: {
            // A stored raw queue is tried first. If it answers false, the PDF road below is tried
            // before the user hears of a failure.
            if (!rawPrinter.isEmpty() && co_await UsbPrinterService::printReceipt(bill, rawPrinter, texts))
                co_return;
            if (co_await tryDirectPdfPrint(bill, texts))
                co_return;
            tell(print_dispatch::kSelectPrinter, true);
            co_return;
        }
        case PrinterTypeOption::usb: {
            // Without a queue name nothing is sent, and the outcome stays `noPrinter`.
            if (rawPrinter.isEmpty())
                break;
            debugLog::info(print_dispatch::kComponent, QStringLiteral("USB — sending ESC/POS text receipt..."));
            const bool printed = co_await UsbPrinterService::printReceipt(bill, rawPrinter, texts);
            debugLog::info(print_dispatch::kComponent,
                           QStringLiteral("USB — result: ") + (printed ? QStringLiteral("true") : QStringLiteral("false")));
            outcome = printed ? Outcome::printed : Outcome::failed;
            break;
        }
        case PrinterTypeOption::sunmi: {
            // An unavailable terminal printer counts as `noPrinter`, not as `failed`. In the next
            // line co_await binds tighter than `?:`, so the awaited bool selects the outcome.
            if (co_await SunmiPrinterService::isAvailable())
                outcome = co_await SunmiPrinterService::printReceipt(bill, texts) ? Outcome::printed : Outcome::failed;
            break;
        }
        // No retry is offered, because the same state would lead straight back to this message.
        case PrinterTypeOption::webSerial:
            tell(print_dispatch::kChromeOnly, false);
            co_return;
        case PrinterTypeOption::bluetooth:
        case PrinterTypeOption::wifi:
        case PrinterTypeOption::webBluetooth:
            break;
        }
        if (outcome == Outcome::noPrinter)
            tell(print_dispatch::kNoPrinter, true);
        else if (outcome == Outcome::failed)
            tell(print_dispatch::kReconnect, true);
    } catch (const std::exception &error) {
        // Here the error's own text is shown, without a retry even when the caller gave one.
        tell(QStringLiteral("Print failed: ") + async::errorText(error), false);
    }
}

// Settles on one target printer and hands the PDF to it once. False covers both no printer found
// and a standard exception on the way, which is logged here rather than passed on.
QCoro::Task<bool> PrintHelper::tryDirectPdfPrint(BillModel bill, ReceiptTexts texts)
{
    try {
        std::optional<printing::PrinterInfo> target;
        const QString rememberedName = PrinterStorage::getSystemPrinterName();
        const QString rememberedAddress = PrinterStorage::getSystemPrinterUrl();
        const QString rawPrinter = PrinterStorage::getUsbPrinterName();
        // Both halves are required. With only a name or only an address stored, the pair is
        // ignored and the next road is tried. A complete pair is used without listing the
        // installed printers.
        if (!rememberedName.isEmpty() && !rememberedAddress.isEmpty()) {
            target = printing::PrinterInfo{rememberedName, rememberedAddress, false, true};
        } else if (!rawPrinter.isEmpty()) {
            target = co_await findPrinter(rawPrinter);
            if (target) {
                const QString name = target->name;
                const QString address = target->address;
                // Remembering the match lets the next PDF print take the first branch and skip the
                // lookup. findPrinter may have fallen back to the default or first printer, and
                // then that one is remembered.
                co_await PrinterStorage::saveSystemPrinter(name, address);
            }
        } else {
            // With nothing stored, the choice is made afresh on each call and is not saved.
            const QList<printing::PrinterInfo> printers = co_await printing::PrintSystem::current().printers();
            const auto byDefault = std::find_if(printers.begin(), printers.end(), [](const auto &p) { return p.isDefault; });
            if (byDefault != printers.end())
                target = *byDefault;
            else if (!printers.isEmpty())
                target = printers.first();
        }
        if (!target)
            co_return false;
        const printing::PrinterInfo chosen = *target;
        co_return co_await ReceiptService::directPrintReceipt(std::move(bill), std::move(texts), chosen);
    } catch (const std::exception &error) {
        debugLog::failure(print_dispatch::kComponent, QStringLiteral("directPdfPrint failed: ") + async::errorText(error));
        co_return false;
    }
}

// Searches the list in separate passes, from the strictest test to the loosest, so a better match
// late in the list beats a weaker one before it.
QCoro::Task<std::optional<printing::PrinterInfo>> PrintHelper::findPrinter(QString name)
{
    try {
        const QList<printing::PrinterInfo> printers = co_await printing::PrintSystem::current().printers();
        if (printers.isEmpty())
            co_return std::nullopt;
        // Answers a copy of the first entry that matches, so the result does not depend on the
        // local list.
        const auto pick = [&printers](auto matches) -> std::optional<printing::PrinterInfo> {
            const auto found = std::find_if(printers.begin(), printers.end(), matches);
            return found == printers.end() ? std::nullopt : std::optional(*found);
        };
        // For "POS-58" and a list of "pos-58", "POS-58", this pass takes the second entry; a
        // single pass ignoring case would have taken the first.
        if (auto exact = pick([&name](const auto &p) { return p.name == name; }))
            co_return exact;
        if (auto anyCase = pick([&name](const auto &p) { return p.name.toLower() == name.toLower(); }))
            co_return anyCase;
        if (auto byDefault = pick([](const auto &p) { return p.isDefault; }))
            co_return byDefault;
        // The list has an entry here, because the empty case returned above.
        co_return printers.first();
    } catch (const std::exception &error) {
        debugLog::failure(print_dispatch::kComponent, QStringLiteral("Failed to list printers: ") + async::errorText(error));
        co_return std::nullopt;
    }
}

} // namespace tolvex
