#include "core/services/thermal_printer_service.h"

#include "core/services/printer_storage.h"
#include "core/utils/formatters.h"
#include "models/bill_model.h"
#include "models/user_model.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/log/debug_log.h"
#include "platform/printing/print_system.h"


namespace tolvex {

namespace escpos {

QByteArray rule(char c, int width) { return QByteArray(std::max(width, 0), c) + '\n'; }

QByteArray line(const QString &text) { return EscPosBuilder::text(text + QLatin1Char('\n')); }

QByteArray command(std::initializer_list<char> bytes) { return QByteArray(bytes.begin(), qsizetype(bytes.size())); }

} // namespace escpos

QString ReceiptFormat::rupees(Money amount, const QString &symbol)
{
    return symbol + QString::number(amount.wholeRupeesRounded());
}

QString ReceiptFormat::date(Timestamp at) { return at.toLocalDateTime().toString(QStringLiteral("dd/MM/yyyy")); }

QString ReceiptFormat::time(Timestamp at)
{
    const QTime local = at.toLocalDateTime().time();
    const int hour12 = local.hour() % 12 == 0 ? 12 : local.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(local.minute(), 2, 10, QLatin1Char('0'))
        .arg(local.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

const std::array<PrinterPaperSize, 2> &PrinterPaperSize::values()
{
    static const std::array<PrinterPaperSize, 2> all{mm58, mm80};
    return all;
}
PrinterPaperSize PrinterPaperSize::fromStored(int position) { return position == 0 ? mm58 : mm80; }
int PrinterPaperSize::charsPerLine() const { return m_kind == mm58 ? 32 : 48; }
QString PrinterPaperSize::displayName() const { return m_kind == mm58 ? QStringLiteral("58mm") : QStringLiteral("80mm"); }

const std::array<PrinterFontSizeMode, 3> &PrinterFontSizeMode::values()
{
    static const std::array<PrinterFontSizeMode, 3> all{small, normal, large};
    return all;
}
PrinterFontSizeMode PrinterFontSizeMode::fromValue(int value)
{
    for (PrinterFontSizeMode mode : values()) {
        if (mode.value() == value)
            return mode;
    }
    return normal;
}
QString PrinterFontSizeMode::name() const
{
    static const char *const names[] = {"small", "normal", "large"};
    return QString::fromLatin1(names[m_kind]);
}
char PrinterFontSizeMode::printMode() const
{
    switch (m_kind) {
    case small: return 0x01;  // font B
    case large: return 0x10;  // double height
    case normal: break;
    }
    return 0x00;
}

QString ReceiptTexts::shopNameOrDefault() const { return shopName.value_or(QStringLiteral("My Shop")); }

QString ReceiptTexts::footerOrDefault() const
{
    return footer && !footer->isEmpty() ? *footer : QStringLiteral("Thank you for shopping!");
}

ReceiptTexts ReceiptTexts::fromProfile(const std::optional<UserModel> &profile, std::optional<QString> footer)
{
    ReceiptTexts texts;
    texts.footer = std::move(footer);
    if (!profile)
        return texts;
    texts.gstNumber = profile->gstNumber();
    texts.address = profile->address();
    texts.shopName = profile->shopName();
    texts.phone = profile->phone();
    texts.logoPath = profile->shopLogoPath();
    return texts;
}

QByteArray EscPosBuilder::init() { return escpos::command({0x1B, 0x40}); }
QByteArray EscPosBuilder::fontSize(PrinterFontSizeMode mode) { return escpos::command({0x1B, 0x21, mode.printMode()}); }
QByteArray EscPosBuilder::center() { return escpos::command({0x1B, 0x61, 0x01}); }
QByteArray EscPosBuilder::left() { return escpos::command({0x1B, 0x61, 0x00}); }
QByteArray EscPosBuilder::bold(bool on) { return escpos::command({0x1B, 0x45, char(on ? 0x01 : 0x00)}); }
QByteArray EscPosBuilder::doubleHeight(bool on) { return escpos::command({0x1B, 0x21, char(on ? 0x10 : 0x00)}); }
QByteArray EscPosBuilder::feed() { return escpos::command({0x1B, 0x64, 0x03}); }
QByteArray EscPosBuilder::cut() { return escpos::command({0x1D, 0x56, 0x00}); }
QByteArray EscPosBuilder::text(const QString &text) { return Formatters::printable(text).toUtf8(); }

QString EscPosBuilder::formatLine(const QString &left, const QString &middle, const QString &right, int width)
{
    const qsizetype used = left.size() + middle.size() + right.size();
    if (used >= width)
        return left + QLatin1Char(' ') + middle + QLatin1Char(' ') + right + QLatin1Char('\n');
    const qsizetype gap = width - used;
    const qsizetype first = gap / 2;
    return left + QString(first, QLatin1Char(' ')) + middle + QString(gap - first, QLatin1Char(' ')) + right
        + QLatin1Char('\n');
}

PrinterPaperSize EscPosBuilder::getSavedPaperSize() { return PrinterPaperSize::fromStored(PrinterStorage::getSavedPaperSize()); }

int EscPosBuilder::getEffectiveWidth()
{
    const int custom = PrinterStorage::getSavedCustomWidth();
    return custom >= 1 ? custom : getSavedPaperSize().charsPerLine();
}

PrinterFontSizeMode EscPosBuilder::getSavedFontSize() { return PrinterFontSizeMode::fromValue(PrinterStorage::getSavedFontSize()); }

QByteArray EscPosBuilder::buildReceipt(const BillModel &bill, const ReceiptTexts &texts)
{
    const int width = getEffectiveWidth();
    const PrinterFontSizeMode mode = getSavedFontSize();
    QByteArray out;

    out += init() + fontSize(mode) + center() + bold(true) + doubleHeight(true);
    out += escpos::line(texts.shopNameOrDefault());
    out += doubleHeight(false) + bold(false);
    if (texts.address)
        out += escpos::line(*texts.address);
    if (texts.phone)
        out += escpos::line(QStringLiteral("Ph: ") + *texts.phone);
    if (texts.gstNumber)
        out += escpos::line(QStringLiteral("GSTIN: ") + *texts.gstNumber);
    out += escpos::rule('=', width);

    out += left() + bold(true) + text(QStringLiteral("Bill #") + QString::number(bill.billNumber())) + bold(false);
    out += escpos::line(QString()) + escpos::line(ReceiptFormat::date(bill.createdAt()) + QLatin1Char(' ') + ReceiptFormat::time(bill.createdAt()));
    out += escpos::line(QStringLiteral("Payment: ") + bill.paymentMethod().displayName());
    if (bill.customerName())
        out += escpos::line(QStringLiteral("Customer: ") + *bill.customerName());

    out += escpos::rule('-', width) + bold(true);
    out += text(formatLine(QStringLiteral("Item"), QStringLiteral("Qty"), QStringLiteral("Amt"), width));
    out += bold(false) + escpos::rule('-', width);
    for (const CartItem &item : bill.items()) {
        out += escpos::line(item.name());
        out += text(formatLine(ReceiptFormat::rupees(item.price(), QStringLiteral("  @")),
                               QStringLiteral("x") + QString::number(item.quantity()),
                               ReceiptFormat::rupees(item.amount(), QString()), width));
    }

    out += escpos::rule('-', width) + bold(true) + doubleHeight(true);
    out += text(formatLine(QStringLiteral("TOTAL"), QString(), ReceiptFormat::rupees(bill.total()), width));
    out += doubleHeight(false) + bold(false);

    if (bill.paymentMethod() == PaymentMethod::cash && bill.receivedAmount()) {
        const Money received = *bill.receivedAmount();
        out += text(formatLine(QStringLiteral("Received"), QString(), ReceiptFormat::rupees(received), width));
        if (const Money change = received - bill.total(); change.isPositive())
            out += text(formatLine(QStringLiteral("Change"), QString(), ReceiptFormat::rupees(change), width));
    }
    if (bill.paymentMethod() == PaymentMethod::udhar) {
        out += escpos::rule('-', width) + center() + bold(true);
        out += escpos::line(QStringLiteral("*** UDHAR - Payment Pending ***")) + bold(false);
    }

    out += escpos::rule('=', width) + center();
    out += escpos::line(texts.footerOrDefault());
    out += escpos::line(QStringLiteral("Powered by Tolvex"));
    out += feed() + cut();
    return out;
}

QByteArray EscPosBuilder::buildTestPage()
{
    const PrinterPaperSize paper = getSavedPaperSize();
    const int width = getEffectiveWidth();
    const PrinterFontSizeMode mode = getSavedFontSize();
    // Year-month-day and the time with milliseconds, three more digits when there are microseconds.
    const QString now = Clock::now().toIso8601Local().replace(QLatin1Char('T'), QLatin1Char(' '));

    QByteArray out;
    out += init() + fontSize(mode) + center() + bold(true) + escpos::line(QStringLiteral("TEST PRINT")) + bold(false);
    out += escpos::rule('=', width);
    out += left() + escpos::line(QStringLiteral("Printer: Connected"));
    out += escpos::line(QStringLiteral("Paper: ") + paper.displayName());
    out += escpos::line(QStringLiteral("Width: ") + QString::number(width) + QStringLiteral(" chars"));
    out += escpos::line(QStringLiteral("Font: ") + mode.name());
    out += escpos::line(QStringLiteral("Time: ") + now);
    out += escpos::rule('=', width);
    out += center() + escpos::line(QStringLiteral("Tolvex"));
    out += feed() + cut();
    return out;
}

QCoro::Task<QStringList> UsbPrinterService::getWindowsPrinters()
{
    try {
        auto listing = printing::PrintSystem::current().printers();
        const QList<printing::PrinterInfo> printers = co_await std::move(listing);
        QStringList names;
        for (const printing::PrinterInfo &printer : printers)
            names.append(printer.name);
        co_return names;
    } catch (const std::exception &error) {
        debugLog::failure(QStringLiteral("USB"), QStringLiteral("Error listing printers: ") + async::errorText(error));
        co_return QStringList();
    }
}

QCoro::Task<> UsbPrinterService::saveUsbPrinter(QString name)
{
    co_await PrinterStorage::saveUsbPrinterName(name);
    const QString shown = QStringLiteral("USB: ") + name;
    co_await PrinterStorage::savePrinter(shown, name);
}

QCoro::Task<bool> UsbPrinterService::printTestPage(QString printerName)
{
    QByteArray bytes = EscPosBuilder::buildTestPage();
    co_return co_await sendBytes(std::move(printerName), std::move(bytes));
}

QCoro::Task<bool> UsbPrinterService::printReceipt(BillModel bill, QString printerName, ReceiptTexts texts)
{
    QByteArray bytes = EscPosBuilder::buildReceipt(bill, texts);
    co_return co_await sendBytes(std::move(printerName), std::move(bytes));
}

QCoro::Task<bool> UsbPrinterService::sendBytes(QString printerName, QByteArray bytes)
{
    const QString component = QStringLiteral("USB");
    if (printerName.isEmpty())
        co_return false;
    debugLog::info(component, QStringLiteral("Sending %1 bytes to \"%2\"").arg(QString::number(bytes.size()), printerName));
    debugLog::info(component, QStringLiteral("first bytes: ") + QString::fromLatin1(bytes.left(200).toHex(' ')));
    try {
        printing::PrintJob job{printerName, QStringLiteral("ESC/POS Receipt"), printing::DocumentFormat::raw, bytes};
        co_await printing::PrintSystem::current().print(std::move(job));
        debugLog::success(component, QStringLiteral("Print success — %1 bytes accepted").arg(bytes.size()));
        co_return true;
    } catch (const std::exception &error) {
        debugLog::failure(component, QStringLiteral("Print failed — ") + async::errorText(error));
        co_return false;
    }
}

} // namespace tolvex
