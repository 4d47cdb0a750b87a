/*
 * Turns a bill into a text message or a PDF invoice and passes it on to the SMS link, the share
 * dialog or the print dialog. A PDF is drawn on a worker thread by drawInvoicePdf, which calls
 * paintInvoice; sharePdf then has a second worker write it to a file, while downloadPdf hands on
 * the bytes. Workers return failures as text in an InvoiceWork, the awaiting coroutine throws them
 * again, and reportFailure shows them. The coroutines own copies of the bill and texts and hold
 * the calling widget through a QPointer, since it may be gone after any co_await.
 */
#include "features/billing/services/bill_share_service.h"

#include "core/services/payment_link_service.h"
#include "core/services/printer_storage.h"
#include "core/utils/formatters.h"
#include "core/utils/plain_failure.h"
#include "features/billing/widgets/pos_snack.h"
#include "platform/os/desktop.h"
#include "platform/os/folders.h"
#include "platform/os/private_file.h"
#include "platform/ui/pdf_print_dialog.h"
#include "platform/os/share_dialog.h"
#include "platform/ui/fonts.h"
#include "platform/ui/snack_bar.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPrinter>
#include <QSaveFile>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroSignal>

namespace tolvex {

namespace {

constexpr qreal kInvoiceMargin = 24; // points

void reportFailure(const QPointer<QWidget> &context, const QString &prefix, const std::exception &error)
{
    // Put into words before the widget is checked, so this runs even when there is no longer a
    // window to show the message in.
    const QString why = plainFailureText(error, QStringLiteral("Bill share"));
    if (context)
        ui::showSnackBar(context, prefix + why, posSnack::coloured(posSnack::error));
}

QFont invoiceFont(qreal points, bool bold = false)
{
    // The device works in points (72 dpi), so a pixel size here is a size in points.
    QFont font = ui::Fonts::font(ui::Fonts::defaultFamilies(), points, bold ? QFont::Bold : QFont::Normal);
    return font;
}

// The invoice's column, top to bottom, with a cursor that moves down the page.
class InvoiceLayout {
public:
    // The painter is kept by reference and must outlive the layout. On a page of 420 by 595
    // points, the margin of 24 leaves a column 372 wide that runs from y = 24 to y = 571.
    InvoiceLayout(QPainter &p, const QRectF &page, std::function<void()> newPage)
        : m_p(p), m_page(page), m_content(page.adjusted(kInvoiceMargin, kInvoiceMargin, -kInvoiceMargin, -kInvoiceMargin)),
          m_y(m_content.top()), m_newPage(std::move(newPage))
    {
    }

    qreal left() const { return m_content.left(); }
    qreal width() const { return m_content.width(); }
    qreal bottom() const { return m_content.bottom(); }
    qreal y() const { return m_y; }
    // Neither this nor the drawing methods look at the page's end; the caller compares y() with
    // bottom() and calls breakPage() itself.
    void gap(qreal h) { m_y += h; }

    qreal lineHeight(const QFont &font) const { return QFontMetricsF(font).height(); }

    void text(const QString &s, const QFont &font, Qt::Alignment align, const QColor &color = Qt::black, qreal inset = 0)
    {
        // One line high and without wrapping, so each call moves the cursor by exactly the font's
        // height; paintInvoice relies on that when it measures the foot.
        const qreal h = lineHeight(font);
        m_p.setFont(font);
        m_p.setPen(color);
        m_p.drawText(QRectF(left() + inset, m_y, width() - 2 * inset, h), int(align | Qt::AlignVCenter), Formatters::printable(s));
        m_y += h;
    }
    void apart(const QString &l, const QFont &lf, const QString &r, const QFont &rf, qreal inset = 0)
    {
        // Both texts are centred in a row as high as the taller font, so a 12 point number and a
        // 10 point date sit level.
        const qreal h = std::max(lineHeight(lf), lineHeight(rf));
        const QRectF row(left() + inset, m_y, width() - 2 * inset, h);
        m_p.setPen(Qt::black);
        m_p.setFont(lf);
        m_p.drawText(row, int(Qt::AlignLeft | Qt::AlignVCenter), Formatters::printable(l));
        m_p.setFont(rf);
        m_p.drawText(row, int(Qt::AlignRight | Qt::AlignVCenter), r);
        m_y += h;
    }
    void divider(const QColor &color = QColor(0xE0, 0xE0, 0xE0))
    {
        // A divider takes 11 points in all, 5 above the line and 6 below. The foot's height in
        // paintInvoice counts on that 11.
        m_y += 5;
        m_p.setPen(QPen(color, 1));
        m_p.drawLine(QPointF(left(), m_y), QPointF(left() + width(), m_y));
        m_y += 6;
    }
    // Four columns sharing the width 4 : 1 : 2 : 2.
    void tableRow(const QStringList &cells, const QFont &font, qreal padV, const QColor &background, bool bottomBorder)
    {
        const qreal h = lineHeight(font) + 2 * padV;
        const QRectF row(left(), m_y, width(), h);
        // A default QColor is invalid and means no ground; the item rows pass one, the heading a
        // grey.
        if (background.isValid())
            m_p.fillRect(row, background);
        // 8 points stay free at each side. In a column 372 wide that leaves 356 for the cells:
        // about 158, 40, 79 and 79.
        const qreal inner = width() - 16;
        const qreal widths[4] = {inner * 4 / 9, inner / 9, inner * 2 / 9, inner * 2 / 9};
        const Qt::Alignment aligns[4] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignRight};
        qreal x = left() + 8;
        m_p.setFont(font);
        m_p.setPen(Qt::black);
        for (int i = 0; i < 4; ++i) {
            const QRectF cell(x, m_y + padV, widths[i], h - 2 * padV);
            // Cut to the cell's own width, since drawText would let a long item name run on into
            // the quantity. Fewer than four cells do no harm: value() gives an empty text for a
            // missing one.
            const QString shown = QFontMetricsF(font).elidedText(Formatters::printable(cells.value(i)), Qt::ElideRight, widths[i]);
            m_p.drawText(cell, int(aligns[i] | Qt::AlignVCenter), shown);
            x += widths[i];
        }
        if (bottomBorder) {
            m_p.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), 1));
            m_p.drawLine(QPointF(left(), m_y + h), QPointF(left() + width(), m_y + h));
        }
        m_y += h;
    }
    // The callback starts the new page while the same painter goes on, so only the cursor has to
    // be reset. Nothing is repeated on the new page by itself; the table's heading is redrawn by
    // the caller.
    void breakPage()
    {
        m_newPage();
        m_y = m_content.top();
    }

private:
    QPainter &m_p;
    QRectF m_page;
    QRectF m_content;
    // Its initial value is read from m_content, so it has to stay declared after it: members are
    // initialised in the order of declaration.
    qreal m_y;
    std::function<void()> m_newPage;
};

// Worker results carry their failure as text: an exception would not cross the thread intact.
struct InvoiceWork {
    // Filled by drawInvoicePdf alone; writeInvoiceFile fills the path instead.
    QByteArray pdf;
    QString path;
    // Empty on success, and the one thing the awaiting side tests.
    QString error;
};

InvoiceWork drawInvoicePdf(const BillModel &bill, const QString &shopName)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope ends the painter and the writer before the buffer is read below, as the
        // PDF is complete only once painting has ended.
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one painter unit is one point, the unit of the margin, gaps and row
        // heights in the layout.
        writer.setResolution(72);
        writer.setCreator(QStringLiteral("Tolvex"));
        // The page has no margins of its own, so the painter's area is the full sheet and
        // InvoiceLayout alone sets the border.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Portrait, QMarginsF()));
        QPainter painter;
        if (!painter.begin(&writer))
            return {{}, {}, QStringLiteral("the PDF writer could not start")};
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF page(0, 0, writer.width(), writer.height());
        BillShareService::paintInvoice(painter, page, bill, shopName, [&writer] { writer.newPage(); });
        painter.end();
    }
    return {buffer.data(), {}, {}};
}

// A file holding the invoice, for the share dialog to pass on.
InvoiceWork writeInvoiceFile(const BillModel &bill, const QByteArray &pdf)
{
    // In the shop's own data folder, owner-only: another user of the machine (or another shop's
    // data folder) never sees or replaces it.
    const QString folder = os::Folders::dataPath(QStringLiteral("invoices"));
    // The name depends on the bill number only, so sharing a bill again leads to the same path.
    const QString path = QDir(folder).filePath(BillShareService::invoiceFileName(bill));
    // Caught here, on the worker, because the result has to carry the failure as text.
    try {
        os::makePrivateFolder(folder);
        os::writePrivateFile(path, pdf);
    } catch (const std::exception &error) {
        // The file's place and the system's words are for the log; the owner reads why.
        return {{}, {}, plainFailureText(error, QStringLiteral("Writing ") + path)};
    }
    return {{}, path, {}};
}

} // namespace

QString BillShareService::shopNameOf(const std::optional<UserModel> &profile)
{
    // A name of nothing but spaces is trimmed to empty and so counts as no name, like a missing
    // profile.
    const QString name = profile ? profile->shopName().trimmed() : QString();
    return name.isEmpty() ? QStringLiteral("My Shop") : name;
}

QString BillShareService::billDate(Timestamp at)
{
    // A fixed locale keeps month names and AM/PM in English whatever the system's language. Half
    // past two in the afternoon reads 02:30 PM.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(at.toLocalDateTime(), QStringLiteral("dd MMM yyyy, hh:mm AP"));
}

QString BillShareService::generateBillText(const BillModel &bill, const QString &shopName)
{
    const QString rule(18, QChar(0x2501));
    QString text;
    const auto line = [&text](const QString &s) { text += s + QLatin1Char('\n'); };
    // WhatsApp shows text between asterisks in bold; in an SMS they stay as they are.
    line(QStringLiteral("🧾 *") + shopName + QLatin1Char('*'));
    line(rule);
    line(QStringLiteral("Bill #INV-") + QString::number(bill.billNumber()));
    line(QStringLiteral("Date: ") + billDate(bill.createdAt()));
    line(QStringLiteral("Customer: ") + Formatters::oneLine(bill.customerName().value_or(QStringLiteral("Walk-in"))));
    line({});
    for (const CartItem &item : bill.items())
        line(QStringLiteral("📦 ") + Formatters::oneLine(item.name()) + QStringLiteral(" × ") + QString::number(item.quantity())
             + QStringLiteral("  ") + Formatters::currencyExact(item.amount()));
    line({});
    line(rule);
    line(QStringLiteral("💰 *Total: ") + Formatters::currencyExact(bill.total()) + QLatin1Char('*'));
    line(bill.paymentMethod().emoji() + QStringLiteral(" Paid: ") + bill.paymentMethod().displayName());
    // A bill without a recorded received amount gets neither line. For a total of 500, 600
    // received gives a change of 100, and 300 received gives 0 instead of -200.
    if (bill.receivedAmount()) {
        line(QStringLiteral("Received: ") + Formatters::currencyExact(*bill.receivedAmount()));
        // What is not received now went to the customer's khata; change is never negative.
        line(QStringLiteral("Change: ") + Formatters::currencyExact(std::max(Money(), *bill.receivedAmount() - bill.total())));
    }
    line({});
    line(QStringLiteral("Thank you for your purchase! 🙏"));
    return text;
}

QUrl BillShareService::smsLink(const BillModel &bill, const QString &phone, const QString &shopName)
{
    // The message is the whole bill text, the same that shareViaSms puts in the share dialog when
    // the link cannot be used.
    return PaymentLinkService::smsUrl(phone, generateBillText(bill, shopName));
}

QString BillShareService::invoiceFileName(const BillModel &bill)
{
    return QStringLiteral("Invoice_") + QString::number(bill.billNumber()) + QStringLiteral(".pdf");
}

QString BillShareService::shareText(const BillModel &bill)
{
    return QStringLiteral("Invoice #INV-") + QString::number(bill.billNumber()) + QStringLiteral(" - ")
        + Formatters::currencyExact(bill.total());
}

void BillShareService::paintInvoice(QPainter &painter, const QRectF &page, const BillModel &bill, const QString &shopName,
                                    const std::function<void()> &newPage)
{
    // The order of the calls below is the order on the page, as each one draws at the cursor and
    // moves it down.
    InvoiceLayout l(painter, page, newPage);
    const QFont body10 = invoiceFont(10);
    const QFont bold10 = invoiceFont(10, true);
    l.text(shopName, invoiceFont(20, true), Qt::AlignHCenter);
    l.gap(4);
    l.text(QStringLiteral("INVOICE"), invoiceFont(12, true), Qt::AlignHCenter, QColor(0x61, 0x61, 0x61));
    l.divider();
    l.gap(8);
    l.apart(QStringLiteral("Bill #INV-") + QString::number(bill.billNumber()), invoiceFont(12, true),
            billDate(bill.createdAt()), body10);
    l.gap(4);
    l.text(QStringLiteral("Customer: ") + bill.customerName().value_or(QStringLiteral("Walk-in")), invoiceFont(11),
           Qt::AlignLeft);
    l.gap(12);
    const QStringList head{QStringLiteral("Item"), QStringLiteral("Qty"), QStringLiteral("Price"), QStringLiteral("Total")};
    l.tableRow(head, bold10, 6, QColor(0xEE, 0xEE, 0xEE), false);

    // What follows the table: the total, payment, received and change, and the thank-you foot.
    const qreal footHeight = 130;
    for (const CartItem &item : bill.items()) {
        // The 8 is twice the padding of 4 passed to tableRow for the items; the two must change
        // together, or the test below measures the wrong height.
        const qreal rowHeight = l.lineHeight(body10) + 8;
        // 40 points stay free under the rows. With the bottom at 571, a row that would end below
        // 531 goes to a new page, under a repeated heading.
        if (l.y() + rowHeight > l.bottom() - 40) {
            l.breakPage();
            l.tableRow(head, bold10, 6, QColor(0xEE, 0xEE, 0xEE), false);
        }
        l.tableRow({item.name(), QString::number(item.quantity()), Formatters::currencyExact(item.price()),
                    Formatters::currencyExact(item.amount())},
                   body10, 4, QColor(), true);
    }
    // Checked once, after the last row: with the bottom at 571 the foot needs the cursor at 441 or
    // higher, else it moves as a whole to a page of its own. No table heading is drawn there.
    if (l.y() > l.bottom() - footHeight)
        l.breakPage();
    l.gap(8);
    l.divider();
    l.apart(QStringLiteral("Total"), invoiceFont(14, true), Formatters::currencyExact(bill.total()), invoiceFont(14, true), 8);
    l.gap(6);
    l.text(QStringLiteral("Payment: ") + bill.paymentMethod().displayName(), body10, Qt::AlignLeft, Qt::black, 8);
    if (bill.receivedAmount()) {
        l.text(QStringLiteral("Received: ") + Formatters::currencyExact(*bill.receivedAmount()), body10, Qt::AlignLeft, Qt::black, 8);
        l.text(QStringLiteral("Change: ") + Formatters::currencyExact(std::max(Money(), *bill.receivedAmount() - bill.total())), body10,
               Qt::AlignLeft, Qt::black, 8);
    }
    // The foot sits at the bottom of the last page.
    const QFont thanks = invoiceFont(10, true);
    const QFont generated = invoiceFont(8);
    // Adds up what is drawn below: the divider's 11, the thank-you line, the gap of 4 and the last
    // line. A change to any of them belongs in this sum too.
    const qreal footTop = l.bottom() - (l.lineHeight(thanks) + 4 + l.lineHeight(generated) + 11);
    // Never a negative gap: if the cursor is already past that place, the foot follows directly
    // instead of being drawn over the lines above.
    l.gap(std::max<qreal>(0, footTop - l.y()));
    l.divider(QColor(0xBD, 0xBD, 0xBD));
    l.text(QStringLiteral("Thank you for your purchase!"), thanks, Qt::AlignHCenter, QColor(0x75, 0x75, 0x75));
    l.gap(4);
    l.text(QStringLiteral("Generated by ") + shopName, generated, Qt::AlignHCenter, QColor(0x9E, 0x9E, 0x9E));
}

QCoro::Task<QByteArray> BillShareService::generateBillPdf(BillModel bill, QString shopName)
{
    // The lambda copies the bill and name, so the worker shares no variables with this coroutine
    // while it is suspended.
    auto drawing = QtConcurrent::run([bill, shopName] { return drawInvoicePdf(bill, shopName); });
    const InvoiceWork drawn = co_await drawing;
    // Turned back into an exception on the awaiting side, where the callers' catch blocks report
    // it.
    if (!drawn.error.isEmpty())
        throw std::runtime_error(drawn.error.toStdString());
    co_return drawn.pdf;
}

QCoro::Task<> BillShareService::sharePdf(BillModel bill, QString shopName, QWidget *context, QString phone)
{
    // Taken before the first co_await, while the pointer is still known to be good; the raw one is
    // not used again.
    QPointer<QWidget> guard(context);
    try {
        const QByteArray pdf = co_await generateBillPdf(bill, shopName);
        auto writing = QtConcurrent::run([bill, pdf] { return writeInvoiceFile(bill, pdf); });
        const InvoiceWork written = co_await writing;
        if (!written.error.isEmpty())
            throw std::runtime_error(written.error.toStdString());
        const QString path = written.path;
        // The file has been written by now, but without a window there is nothing to open the
        // dialog over, so this ends without a message.
        if (!guard)
            co_return;
        // An empty phone leaves the chat empty and is not put through the number conversion.
        const QString chat = phone.isEmpty() ? QString() : PaymentLinkService::internationalNumber(phone);
        os::ShareDialog::open(guard, {QStringLiteral("Invoice #INV-") + QString::number(bill.billNumber()), shareText(bill), path, chat});
    } catch (const std::exception &error) {
        reportFailure(guard, QStringLiteral("Error sharing: "), error);
    }
}

QCoro::Task<> BillShareService::shareViaWhatsApp(BillModel bill, QString shopName, QWidget *context, QString phone)
{
    // Differs from shareGeneral only in passing on the phone number, which sharePdf turns into the
    // dialog's chat.
    co_await sharePdf(std::move(bill), std::move(shopName), context, std::move(phone));
}

QCoro::Task<> BillShareService::shareGeneral(BillModel bill, QString shopName, QWidget *context)
{
    co_await sharePdf(std::move(bill), std::move(shopName), context);
}

QCoro::Task<> BillShareService::shareViaSms(BillModel bill, QString phone, QString shopName, QWidget *context)
{
    QPointer<QWidget> guard(context);
    try {
        const QUrl link = smsLink(bill, phone, shopName);
        // canOpenUrl is given a copy to consume, so that link is still whole for openUrl.
        QUrl probe = link;
        // An empty link ends the test early, and nothing is awaited for it.
        const bool canOpen = !link.isEmpty() && co_await os::Desktop::canOpenUrl(std::move(probe));
        // If the system cannot open the link, or opening it fails, the same text goes to the share
        // dialog without a file.
        if (canOpen && os::Desktop::openUrl(link))
            co_return;
        if (guard)
            os::ShareDialog::open(guard, {QStringLiteral("Bill #INV-") + QString::number(bill.billNumber()), generateBillText(bill, shopName), {}});
    } catch (const std::exception &error) {
        reportFailure(guard, QStringLiteral("Error sharing: "), error);
    }
}

QCoro::Task<> BillShareService::downloadPdf(BillModel bill, QString shopName, QWidget *context)
{
    QPointer<QWidget> guard(context);
    try {
        QByteArray pdf = co_await generateBillPdf(bill, shopName);
        // The drawing may outlast the window, and the print dialog needs it as its parent.
        if (!guard)
            co_return;
        QString fileName = QStringLiteral("Invoice_") + QString::number(bill.billNumber());
        // The receipt printer's raw queue would print a PDF as garbage.
        QStringList rawQueues{PrinterStorage::getUsbPrinterName()};
        // Awaited inside the try, so a failure while printing or saving is reported in the same
        // way as one while drawing.
        co_await ui::printOrSavePdf(guard, std::move(fileName), std::move(pdf), std::move(rawQueues));
    } catch (const std::exception &error) {
        reportFailure(guard, QStringLiteral("Error generating PDF: "), error);
    }
}

} // namespace tolvex
