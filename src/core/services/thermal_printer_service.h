#pragma once

// ESC/POS receipts for thermal roll printers, and the raw road that sends them to a printer
// queue of this machine.

#include "models/money.h"
#include "platform/clock/timestamp.h"

#include <QByteArray>
#include <QImage>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tolvex {

class BillModel;
class UserModel;

// Roll widths; stored by position in "printer_paper_size".
class PrinterPaperSize {
public:
    enum Kind { mm58, mm80 };

    constexpr PrinterPaperSize(Kind kind = mm58) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<PrinterPaperSize, 2> &values();
    // 0 is 58 mm paper; every other stored number is 80 mm.
    static PrinterPaperSize fromStored(int position);

    int charsPerLine() const;
    QString displayName() const;

private:
    Kind m_kind;
};

// Font modes; stored by value in "printer_font_size".
class PrinterFontSizeMode {
public:
    enum Kind { small, normal, large };

    constexpr PrinterFontSizeMode(Kind kind = normal) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<PrinterFontSizeMode, 3> &values();
    // The mode with that value; `normal` for any other number.
    static PrinterFontSizeMode fromValue(int value);

    int value() const { return int(m_kind); }
    QString name() const;
    // n of the print-mode command ESC ! n.
    char printMode() const;

private:
    Kind m_kind;
};

// The shop's texts on a receipt; an absent text leaves its line out.
struct ReceiptTexts {
    std::optional<QString> gstNumber{};
    // Replaces "Thank you for shopping!" when present and not empty.
    std::optional<QString> footer{};
    std::optional<QString> address{};
    // "My Shop" when absent.
    std::optional<QString> shopName{};
    std::optional<QString> phone{};
    // Only the PDF receipt draws a logo.
    std::optional<QString> logoPath{};

    // The shop name, or "My Shop".
    QString shopNameOrDefault() const;
    // The footer when present and not empty, or "Thank you for shopping!".
    QString footerOrDefault() const;

    // The signed-in shop's details (all absent without a profile) with the given footer.
    static ReceiptTexts fromProfile(const std::optional<UserModel> &profile, std::optional<QString> footer);
};

// How receipts write amounts, dates and times, whatever the program's language.
struct ReceiptFormat {
    // "Rs" (receipt fonts have no rupee sign) and the amount without grouping: whole rupees as
    // they are (Rs89), an amount with paise with both its decimals (Rs44.50), so that a line's
    // price, quantity and amount and the total agree with each other and with the saved bill.
    static QString rupees(Money amount, const QString &symbol = QStringLiteral("Rs"));
    // "05/03/2024" in local time.
    static QString date(Timestamp at);
    // "02:07 PM" in local time.
    static QString time(Timestamp at);
};

// Builds the byte streams; stateless. The paper size, custom width and font size are read from
// PrinterStorage on every build, so a changed option applies to the next receipt. Texts go out
// printable characters only; amounts follow "Rs" as ReceiptFormat writes them. Plain ASCII lines
// go as text with no code-page command; a line with other letters (a Hindi or Telugu name), which
// receipt printers have no fonts for, goes as a raster picture of the paper's width (12 dots a
// character: 384 on 58 mm, 576 on 80 mm), drawn in the Noto fonts at the printer's own size,
// weight and alignment at that point. A line no font can draw goes as its UTF-8 bytes.
class EscPosBuilder {
public:
    static QByteArray buildReceipt(const BillModel &bill, const ReceiptTexts &texts);
    static QByteArray buildTestPage();

    // Three columns across `width` characters with the middle text centred in the free space,
    // and a line feed. Texts that do not fit are joined with single spaces.
    static QString formatLine(const QString &left, const QString &middle, const QString &right, int width);

    // Characters per line: "printer_custom_width" when it is 1 or more, else the paper's.
    static int getEffectiveWidth();
    static PrinterPaperSize getSavedPaperSize();
    static PrinterFontSizeMode getSavedFontSize();

    static QByteArray init();
    static QByteArray fontSize(PrinterFontSizeMode mode);
    static QByteArray center();
    static QByteArray left();
    static QByteArray bold(bool on);
    static QByteArray doubleHeight(bool on);
    static QByteArray feed();
    static QByteArray cut();
    // The UTF-8 bytes of Formatters::printable(text): data never adds a command.
    static QByteArray text(const QString &text);
    // GS v 0: the picture's dark pixels as dots, in slices of at most 255 rows, each row packed
    // eight dots to a byte with the leftmost in the high bit.
    static QByteArray rasterImage(const QImage &picture);
};

// The raw road: receipts and test pages sent as one raw document to a printer queue of this
// machine, addressed by its name. Nothing here throws: a failure answers false (or an empty
// list) and its reason goes to the debug log.
class UsbPrinterService {
public:
    // The names of the installed printer queues, in the print server's order.
    static QCoro::Task<QStringList> getWindowsPrinters();
    // Remembers the queue that receives raw receipts, and shows it as the chosen printer.
    static QCoro::Task<> saveUsbPrinter(QString name);
    // True once the print server has accepted every byte.
    static QCoro::Task<bool> printTestPage(QString printerName);
    static QCoro::Task<bool> printReceipt(BillModel bill, QString printerName, ReceiptTexts texts);

private:
    static QCoro::Task<bool> sendBytes(QString printerName, QByteArray bytes);
};

} // namespace tolvex
