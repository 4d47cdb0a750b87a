/*
 * Turns a bill or a test page into ESC/POS bytes and hands them to the print system as a raw job.
 * UsbPrinterService asks EscPosBuilder for the bytes, and the builder reads the saved paper width
 * and font size and writes through escpos::Writer. The writer sends each mode command and
 * remembers its effect, so that a line beyond ASCII can be drawn in the matching style and sent as
 * a raster image. The order of its calls therefore matters: a mode holds for whatever is written
 * after it. Failures while listing printers or sending are logged and come back as an empty list
 * or false.
 */
#include "core/services/thermal_printer_service.h"

#include "core/services/printer_storage.h"
#include "core/utils/formatters.h"
#include "models/bill_model.h"
#include "models/user_model.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/log/debug_log.h"
#include "platform/printing/print_system.h"
#include "platform/printing/text_picture.h"
#include "platform/ui/fonts.h"

#include <algorithm>


namespace tolvex {

namespace escpos {

// Takes the length from the list, not from a terminator, because many commands contain zero bytes:
// left() ends in 0x00.
QByteArray command(std::initializer_list<char> bytes) { return QByteArray(bytes.begin(), qsizetype(bytes.size())); }

// Font A is 12 dots wide: 32 characters fill the 384 dots of 58 mm paper, 48 the 576 of 80 mm.
constexpr int kDotsPerChar = 12;
// The heights of the character cells of font A and font B, in dots.
constexpr int kFontADots = 24;
constexpr int kFontBDots = 17;
// A raster command carries at most this many rows: small enough for the buffer of any printer.
constexpr int kRasterSliceRows = 255;
// The widest row a raster command can describe (two bytes of bytes per row).
constexpr qint64 kMaxRasterDots = 0xFFFF * 8;

// Tests UTF-16 units, so both halves of a surrogate pair count as beyond ASCII. An empty text
// passes.
bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The receipt as it is written, following the modes the printer is in: a line of text that the
// printer has no letters for (anything beyond ASCII) goes as a picture drawn in the program's
// own fonts, at the size, weight and alignment that the printer would have given it. Everything
// else goes exactly as the printer's text.
class Writer {
public:
    explicit Writer(int widthChars)
    {
        // Multiplied in 64 bits, because a large custom width times 12 could overflow an int. 32
        // characters give 384 dots; more than 43690 characters give 0, since a raster command
        // cannot describe so wide a row.
        const qint64 dots = qint64(widthChars) * kDotsPerChar;
        m_widthDots = dots <= kMaxRasterDots ? int(dots) : 0;
    }

    Writer &init()
    {
        // The init command puts the printer back to its default modes, so the remembered ones
        // return to theirs as well.
        m_printMode = 0;
        m_bold = false;
        m_centred = false;
        return put(EscPosBuilder::init());
    }
    Writer &fontSize(PrinterFontSizeMode mode)
    {
        // fontSize() and doubleHeight() send the same command with one whole mode byte, so the
        // later call replaces the earlier one instead of adding to it.
        m_printMode = mode.printMode();
        return put(EscPosBuilder::fontSize(mode));
    }
    Writer &doubleHeight(bool on)
    {
        m_printMode = on ? 0x10 : 0x00;
        return put(EscPosBuilder::doubleHeight(on));
    }
    Writer &center()
    {
        m_centred = true;
        return put(EscPosBuilder::center());
    }
    Writer &left()
    {
        m_centred = false;
        return put(EscPosBuilder::left());
    }
    Writer &bold(bool on)
    {
        m_bold = on;
        return put(EscPosBuilder::bold(on));
    }
    Writer &rule(char c, int width) { return put(QByteArray(std::max(width, 0), c) + '\n'); }
    Writer &line(const QString &text) { return this->text(text + QLatin1Char('\n')); }
    Writer &text(const QString &text);
    // The feed comes before the cut, to move the last printed lines past the cutter.
    Writer &finish() { return put(EscPosBuilder::feed() + EscPosBuilder::cut()); }

    QByteArray bytes() const { return m_out; }

private:
    Writer &put(const QByteArray &bytes)
    {
        m_out += bytes;
        return *this;
    }
    printing::TextPictureStyle style() const
    {
        // Reads the bits that PrinterFontSizeMode::printMode() and doubleHeight() set. 0x10, for
        // example, gives 24-pixel letters drawn at twice their height.
        const bool fontB = m_printMode & 0x01;
        const bool doubleHeight = m_printMode & 0x10;
        return {.families = ui::Fonts::defaultFamilies(), .pixelSize = fontB ? kFontBDots : kFontADots, .bold = m_bold,
                .centred = m_centred, .verticalScale = doubleHeight ? 2 : 1};
    }

    QByteArray m_out;
    int m_widthDots = 0;
    // The last mode byte sent. Every method that changes a printer mode must update its field
    // here, or pictures would no longer match the text around them.
    char m_printMode = 0;
    bool m_bold = false;
    bool m_centred = false;
};

Writer &Writer::text(const QString &text)
{
    // Cleaned before the ASCII test, so that the choice between text and picture is made on what
    // is really sent.
    const QString clean = Formatters::printable(text);
    if (isAscii(clean))
        return put(clean.toUtf8());
    // Decided line by line, so that ASCII lines in a mixed text still go as the printer's own
    // text.
    const QStringList lines = clean.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        // True when a line feed followed this piece in the text; only then do the bytes below get
        // one.
        const bool ended = i + 1 < lines.size();
        // A text ending in a line feed splits into a last empty piece, which would otherwise count
        // as one more line. Empty lines in the middle are kept.
        if (!ended && line.isEmpty())
            break;
        // A picture ends its line, like the line feed it stands for. A line that cannot be drawn
        // (no font has its letters) still prints as its bytes.
        const std::optional<QImage> picture =
            isAscii(line) ? std::nullopt : printing::TextPicture::draw(line, m_widthDots, style());
        if (picture)
            put(EscPosBuilder::rasterImage(*picture));
        else
            put(ended ? line.toUtf8() + '\n' : line.toUtf8());
    }
    return *this;
}

} // namespace escpos

// The symbol is simply put in front, which lets the receipt pass "  @" as an indented price mark
// or nothing at all. 25000 paise give the symbol and 250; 25050 are not whole rupees and take the
// decimal form.
QString ReceiptFormat::rupees(Money amount, const QString &symbol)
{
    if (amount.paise() % 100 == 0)
        return symbol + QString::number(amount.wholeRupeesCut());
    return symbol + Formatters::decimalRupees(amount);
}

QString ReceiptFormat::date(Timestamp at) { return at.toLocalDateTime().toString(QStringLiteral("dd/MM/yyyy")); }

QString ReceiptFormat::time(Timestamp at)
{
    const QTime local = at.toLocalDateTime().time();
    // Hours 0 and 12 both show as 12: 00:05 becomes 12:05 AM, 12:30 becomes 12:30 PM and 13:07
    // becomes 01:07 PM.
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
// Every position other than 0, negative ones included, means 80 mm.
PrinterPaperSize PrinterPaperSize::fromStored(int position) { return position == 0 ? mm58 : mm80; }
int PrinterPaperSize::charsPerLine() const { return m_kind == mm58 ? 32 : 48; }
QString PrinterPaperSize::displayName() const { return m_kind == mm58 ? QStringLiteral("58mm") : QStringLiteral("80mm"); }

const std::array<PrinterFontSizeMode, 3> &PrinterFontSizeMode::values()
{
    static const std::array<PrinterFontSizeMode, 3> all{small, normal, large};
    return all;
}
// A stored number that matches no mode gives normal.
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
    // Indexed by m_kind, so the names must stay in the order of the enum.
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

// Only a missing name is replaced; an empty one is kept. The footer below falls back in both
// cases.
QString ReceiptTexts::shopNameOrDefault() const { return shopName.value_or(QStringLiteral("My Shop")); }

QString ReceiptTexts::footerOrDefault() const
{
    return footer && !footer->isEmpty() ? *footer : QStringLiteral("Thank you for shopping!");
}

// Without a profile only the footer is set, and the receipt then leaves out the address, phone and
// GSTIN lines and uses the default shop name.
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

// Sent first on every page, so that modes left behind by an earlier job do not carry over.
QByteArray EscPosBuilder::init() { return escpos::command({0x1B, 0x40}); }
QByteArray EscPosBuilder::fontSize(PrinterFontSizeMode mode) { return escpos::command({0x1B, 0x21, mode.printMode()}); }
QByteArray EscPosBuilder::center() { return escpos::command({0x1B, 0x61, 0x01}); }
QByteArray EscPosBuilder::left() { return escpos::command({0x1B, 0x61, 0x00}); }
QByteArray EscPosBuilder::bold(bool on) { return escpos::command({0x1B, 0x45, char(on ? 0x01 : 0x00)}); }
QByteArray EscPosBuilder::doubleHeight(bool on) { return escpos::command({0x1B, 0x21, char(on ? 0x10 : 0x00)}); }
QByteArray EscPosBuilder::feed() { return escpos::command({0x1B, 0x64, 0x03}); }
QByteArray EscPosBuilder::cut() { return escpos::command({0x1D, 0x56, 0x00}); }
// Letters beyond ASCII go out as UTF-8 bytes here; drawing them as pictures is left to
// escpos::Writer::text().
QByteArray EscPosBuilder::text(const QString &text) { return Formatters::printable(text).toUtf8(); }

QByteArray EscPosBuilder::rasterImage(const QImage &picture)
{
    const QImage dots = picture.convertToFormat(QImage::Format_Grayscale8);
    // Rounded up to whole bytes: 384 dots take 48 bytes, 385 take 49. The spare bits at the end of
    // a row stay 0 and print white.
    const int bytesPerRow = (dots.width() + 7) / 8;
    QByteArray out;
    // Each slice is a complete command with its own header, so a picture 600 rows high goes as
    // 255, 255 and 90 rows. A picture without rows adds nothing.
    for (int top = 0; top < dots.height(); top += escpos::kRasterSliceRows) {
        const int rows = std::min(escpos::kRasterSliceRows, dots.height() - top);
        // Width in bytes and height in rows follow the four command bytes, low byte first: 576
        // dots are 72 bytes, sent as 0x48 0x00. The width must fit in these two bytes.
        out += escpos::command({0x1D, 0x76, 0x30, 0x00, char(bytesPerRow & 0xFF), char(bytesPerRow >> 8), char(rows & 0xFF),
                                char(rows >> 8)});
        for (int y = top; y < top + rows; ++y) {
            const uchar *row = dots.constScanLine(y);
            QByteArray packed(bytesPerRow, '\0');
            for (int x = 0; x < dots.width(); ++x) {
                // Dark pixels become set bits, the leftmost in the highest bit: x = 10 falls in
                // byte 1 as 0x80 >> 2, which is 0x20.
                if (row[x] < 128)
                    packed[x / 8] = char(packed[x / 8] | (0x80 >> (x % 8)));
            }
            out += packed;
        }
    }
    return out;
}

// Spreads three texts over one line and ends it with a line feed, so callers pass the result to
// text() and not to line(). An empty middle gives two columns.
QString EscPosBuilder::formatLine(const QString &left, const QString &middle, const QString &right, int width)
{
    const qsizetype used = left.size() + middle.size() + right.size();
    // Texts that fill the width or exceed it are joined with single spaces; nothing is cut, and
    // the line comes out longer than the width.
    if (used >= width)
        return left + QLatin1Char(' ') + middle + QLatin1Char(' ') + right + QLatin1Char('\n');
    const qsizetype gap = width - used;
    // Item, Qty and Amt on 32 characters use 10, leaving 22 spaces as 11 and 11. When the gap is
    // odd, the extra space goes to the right of the middle.
    const qsizetype first = gap / 2;
    return left + QString(first, QLatin1Char(' ')) + middle + QString(gap - first, QLatin1Char(' ')) + right
        + QLatin1Char('\n');
}

PrinterPaperSize EscPosBuilder::getSavedPaperSize() { return PrinterPaperSize::fromStored(PrinterStorage::getSavedPaperSize()); }

int EscPosBuilder::getEffectiveWidth()
{
    const int custom = PrinterStorage::getSavedCustomWidth();
    // A custom width of 1 or more wins over the paper size; 0 or a negative number means that none
    // is set.
    return custom >= 1 ? custom : getSavedPaperSize().charsPerLine();
}

PrinterFontSizeMode EscPosBuilder::getSavedFontSize() { return PrinterFontSizeMode::fromValue(PrinterStorage::getSavedFontSize()); }

QByteArray EscPosBuilder::buildReceipt(const BillModel &bill, const ReceiptTexts &texts)
{
    // Read once and used for the writer, the rules and the columns alike, so that pictures and
    // text lines share one width.
    const int width = getEffectiveWidth();
    const PrinterFontSizeMode mode = getSavedFontSize();
    escpos::Writer out(width);

    out.init().fontSize(mode).center().bold(true).doubleHeight(true);
    out.line(texts.shopNameOrDefault());
    out.doubleHeight(false).bold(false);
    if (texts.address)
        out.line(*texts.address);
    if (texts.phone)
        out.line(QStringLiteral("Ph: ") + *texts.phone);
    if (texts.gstNumber)
        out.line(QStringLiteral("GSTIN: ") + *texts.gstNumber);
    out.rule('=', width);

    // Written without a line feed so that bold can be switched off first; the empty line() that
    // follows ends this line.
    out.left().bold(true).text(QStringLiteral("Bill #") + QString::number(bill.billNumber())).bold(false);
    out.line(QString()).line(ReceiptFormat::date(bill.createdAt()) + QLatin1Char(' ') + ReceiptFormat::time(bill.createdAt()));
    out.line(QStringLiteral("Payment: ") + bill.paymentMethod().displayName());
    if (bill.customerName())
        out.line(QStringLiteral("Customer: ") + *bill.customerName());

    out.rule('-', width).bold(true);
    out.text(formatLine(QStringLiteral("Item"), QStringLiteral("Qty"), QStringLiteral("Amt"), width));
    out.bold(false).rule('-', width);
    for (const CartItem &item : bill.items()) {
        // The name has a line to itself, so a long one cannot push the figures out of their
        // columns. At 50 rupees, two pieces give "  @50", "x2" and "100" below it.
        out.line(item.name());
        out.text(formatLine(ReceiptFormat::rupees(item.price(), QStringLiteral("  @")),
                            QStringLiteral("x") + QString::number(item.quantity()),
                            ReceiptFormat::rupees(item.amount(), QString()), width));
    }

    out.rule('-', width).bold(true).doubleHeight(true);
    out.text(formatLine(QStringLiteral("TOTAL"), QString(), ReceiptFormat::rupees(bill.total()), width));
    out.doubleHeight(false).bold(false);

    // The received amount is printed for cash bills that recorded one, and the change only when it
    // is above zero: 500 received on a total of 450 prints 50, while exactly 450 prints no change
    // line.
    if (bill.paymentMethod() == PaymentMethod::cash && bill.receivedAmount()) {
        const Money received = *bill.receivedAmount();
        out.text(formatLine(QStringLiteral("Received"), QString(), ReceiptFormat::rupees(received), width));
        if (const Money change = received - bill.total(); change.isPositive())
            out.text(formatLine(QStringLiteral("Change"), QString(), ReceiptFormat::rupees(change), width));
    }
    if (bill.paymentMethod() == PaymentMethod::udhar) {
        // The alignment is not set back to the left here, because the closing part is centred too.
        out.rule('-', width).center().bold(true);
        out.line(QStringLiteral("*** UDHAR - Payment Pending ***")).bold(false);
    }

    out.rule('=', width).center();
    out.line(texts.footerOrDefault());
    out.line(QStringLiteral("Powered by Tolvex"));
    return out.finish().bytes();
}

QByteArray EscPosBuilder::buildTestPage()
{
    const PrinterPaperSize paper = getSavedPaperSize();
    // May differ from the paper line on the page: 58 mm paper with a custom width of 42 prints
    // "58mm" and "42 chars".
    const int width = getEffectiveWidth();
    const PrinterFontSizeMode mode = getSavedFontSize();
    // Year-month-day and the time with milliseconds, three more digits when there are microseconds.
    const QString now = Clock::now().toIso8601Local().replace(QLatin1Char('T'), QLatin1Char(' '));

    escpos::Writer out(width);
    out.init().fontSize(mode).center().bold(true).line(QStringLiteral("TEST PRINT")).bold(false);
    out.rule('=', width);
    out.left().line(QStringLiteral("Printer: Connected"));
    out.line(QStringLiteral("Paper: ") + paper.displayName());
    out.line(QStringLiteral("Width: ") + QString::number(width) + QStringLiteral(" chars"));
    out.line(QStringLiteral("Font: ") + mode.name());
    out.line(QStringLiteral("Time: ") + now);
    out.rule('=', width);
    out.center().line(QStringLiteral("Tolvex"));
    return out.finish().bytes();
}

// The caller cannot tell a failed listing from a system without printers, as both give an empty
// list; only the log shows the difference.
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
    // The two entries are saved one after the other; if the first save throws, the second is not
    // attempted.
    co_await PrinterStorage::saveUsbPrinterName(name);
    const QString shown = QStringLiteral("USB: ") + name;
    co_await PrinterStorage::savePrinter(shown, name);
}

QCoro::Task<bool> UsbPrinterService::printTestPage(QString printerName)
{
    // Built before the first wait, so a change of the settings during sending does not alter this
    // page.
    QByteArray bytes = EscPosBuilder::buildTestPage();
    co_return co_await sendBytes(std::move(printerName), std::move(bytes));
}

// The bill and the texts are taken by value, because the coroutine may outlive the caller's own
// objects.
QCoro::Task<bool> UsbPrinterService::printReceipt(BillModel bill, QString printerName, ReceiptTexts texts)
{
    QByteArray bytes = EscPosBuilder::buildReceipt(bill, texts);
    co_return co_await sendBytes(std::move(printerName), std::move(bytes));
}

// Both print methods end here. True means that the print system took the job without an error, not
// that the paper has come out.
QCoro::Task<bool> UsbPrinterService::sendBytes(QString printerName, QByteArray bytes)
{
    const QString component = QStringLiteral("USB");
    if (printerName.isEmpty())
        co_return false;
    debugLog::info(component, QStringLiteral("Sending %1 bytes to \"%2\"").arg(QString::number(bytes.size()), printerName));
    // At most the first 200 bytes, in hex, to keep the log short for receipts with pictures.
    debugLog::info(component, QStringLiteral("first bytes: ") + QString::fromLatin1(bytes.left(200).toHex(' ')));
    try {
        // Raw, because the bytes are already printer commands. They are copied into the job and
        // not moved, since the success message still reads their size.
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
