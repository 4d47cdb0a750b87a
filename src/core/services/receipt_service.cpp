/*
 * Typesets a bill as a narrow PDF receipt and sends it to a printer. Work runs in two passes:
 * build fills a Column with blocks, each measured against the PDF writer and carrying a closure
 * that paints it later, and draw then walks those blocks, starting pages as the height runs out.
 * generateReceipt fetches the logo first, because drawing is one synchronous job on a worker
 * thread that cannot wait for the network. directPrintReceipt adds the page format and the print
 * job around it. Widths and heights inside the column are device units, while sizes passed in by
 * build are points.
 */
#include "core/services/receipt_service.h"

#include "core/services/printer_storage.h"
#include "core/utils/formatters.h"
#include "models/bill_model.h"
#include "platform/async/async.h"
#include "platform/http/http_client.h"
#include "platform/log/debug_log.h"
#include "platform/os/folders.h"
#include "platform/state/app_scope.h"
#include "platform/storage/storage_client.h"
#include "platform/ui/fonts.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <QtConcurrent>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace tolvex {

namespace pdf_receipt {

const QString kComponent = QStringLiteral("Receipt");
// Limits how long a slow logo address can hold up a receipt, since generateReceipt waits for the
// logo before it draws.
constexpr std::chrono::seconds kLogoTimeout{5};
// A shop logo is a small picture; anything bigger than this is not one.
constexpr qint64 kMaxLogoBytes = 15 * 1024 * 1024;

// Device units per point: the writer draws at 720 dpi, ten units to the point.
constexpr int kDpi = 720;
constexpr qreal kUnit = kDpi / 72.0;
const QColor kGrey(0x75, 0x75, 0x75);

QFont font(qreal points, bool bold = false)
{
    QFont f;
    // Named families, so that Hindi and Telugu names come out in Noto whatever else is installed.
    f.setFamilies(ui::Fonts::defaultFamilies());
    f.setPointSizeF(points);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}

QString rupees(Money amount) { return ReceiptFormat::rupees(amount, QStringLiteral("Rs.")); }

// Text wrapped at word boundaries, or anywhere when a word is wider than the line, so that
// nothing runs off the paper.
struct Paragraph {
    // Shared because a QTextLayout cannot be copied, while the paint closures that hold paragraphs
    // live in std::function, which needs copyable captures.
    std::shared_ptr<QTextLayout> layout;
    // Sum of the line heights in device units, filled in by lay.
    qreal height = 0;

    void draw(QPainter &painter, qreal x, qreal y, const QColor &color = Qt::black) const
    {
        painter.setPen(color);
        layout->draw(&painter, QPointF(x, y));
    }
};

// Breaks the text into lines of the given width and adds up their height. The device must be the
// one the text is painted on later: the font is measured at its resolution, and metrics taken from
// the screen would give wrong breaks and heights.
Paragraph lay(const QString &text, const QFont &font, qreal width, Qt::Alignment alignment, QPaintDevice *device)
{
    Paragraph p;
    p.layout = std::make_shared<QTextLayout>(Formatters::printable(text), font, device);
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    p.layout->setTextOption(option);
    p.layout->beginLayout();
    for (QTextLine line = p.layout->createLine(); line.isValid(); line = p.layout->createLine()) {
        // The width comes first because it is what fills the line with text; the line's height is
        // known only afterwards. Each line is placed at the height gathered so far, so the next
        // one starts right below it.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, p.height));
        p.height += line.height();
    }
    p.layout->endLayout();
    return p;
}

// One piece of the receipt's column, laid out for the page width. Gaps are dropped at the top of
// a continued page.
struct Block {
    // The distance the page loop in draw moves down after painting, so it has to cover all that
    // paint puts below top.
    qreal height = 0;
    bool isGap = false;
    std::function<void(QPainter &, qreal top)> paint;
};

// Collects the receipt from top to bottom: each call appends one block, and call order is print
// order. Nothing is painted here. The closures hold finished layouts and plain numbers by value,
// so a block can be painted at whatever height, and on whatever page, draw picks for it.
class Column {
public:
    Column(QPaintDevice *device, qreal width) : m_device(device), m_width(width) {}

    const std::vector<Block> &blocks() const { return m_blocks; }

    // Paints nothing; the flag is what lets draw tell this from a piece with content.
    void gap(qreal points) { m_blocks.push_back({points * kUnit, true, [](QPainter &, qreal) {}}); }

    void rule(qreal thickness)
    {
        const qreal width = m_width;
        m_blocks.push_back({thickness * kUnit, false, [width, thickness](QPainter &painter, qreal top) {
                                painter.fillRect(QRectF(0, top, width, thickness * kUnit), Qt::black);
                            }});
    }

    void text(const QString &text, const QFont &font, Qt::Alignment alignment = Qt::AlignHCenter,
              const QColor &color = Qt::black)
    {
        const Paragraph p = lay(text, font, m_width, alignment, m_device);
        m_blocks.push_back({p.height, false, [p, color](QPainter &painter, qreal top) { p.draw(painter, 0, top, color); }});
    }

    // The first text at the left edge, the second at the right; the left one wraps in what the
    // right one leaves. A right text wider than half the line (a large total with paise) takes the
    // room the left one does not need, or else the line below it: an amount is never broken.
    void row(const QString &left, const QFont &leftFont, const QString &right, const QFont &rightFont)
    {
        // Example with a width of 1800 units: a right text of 1000 exceeds half, 900. Beside a
        // left text of 300 it needs 300 + 40 + 1000 = 1340, so it stays on the line and the left
        // one gets 1800 - 1000 - 40 = 760. Beside a left text of 800 it needs 1840, so the two are
        // stacked.
        const qreal gap = 4 * kUnit;
        const qreal rightNatural = naturalWidth(right, rightFont);
        qreal rightWidth = std::min(rightNatural, m_width / 2);
        if (rightNatural > rightWidth) {
            if (naturalWidth(left, leftFont) + gap + rightNatural > m_width) {
                const Paragraph l = lay(left, leftFont, m_width, Qt::AlignLeft, m_device);
                const Paragraph r = lay(right, rightFont, m_width, Qt::AlignRight, m_device);
                m_blocks.push_back({l.height + r.height, false, [l, r](QPainter &painter, qreal top) {
                                        l.draw(painter, 0, top);
                                        r.draw(painter, 0, top + l.height);
                                    }});
                // The stacked block is complete; going on would add the same row a second time.
                return;
            }
            rightWidth = rightNatural;
        }
        const qreal leftWidth = m_width - rightWidth - gap;
        const Paragraph l = lay(left, leftFont, leftWidth, Qt::AlignLeft, m_device);
        const Paragraph r = lay(right, rightFont, rightWidth, Qt::AlignRight, m_device);
        // Both paragraphs start at the same top; the right one is shifted so that its column ends
        // at the paper's printable edge.
        const qreal x = m_width - rightWidth;
        m_blocks.push_back({std::max(l.height, r.height), false, [l, r, x](QPainter &painter, qreal top) {
                                l.draw(painter, 0, top);
                                r.draw(painter, x, top);
                            }});
    }

    // A label followed on the same line by its value, which wraps in the rest of the width.
    void labelled(const QString &label, const QFont &labelFont, const QString &value, const QFont &valueFont)
    {
        // The cap leaves the value at least half the width even after a very long label. No gap is
        // added between the two, so the label has to bring its own trailing space.
        const qreal labelWidth = std::min(naturalWidth(label, labelFont), m_width / 2);
        const Paragraph l = lay(label, labelFont, labelWidth, Qt::AlignLeft, m_device);
        const Paragraph v = lay(value, valueFont, m_width - labelWidth, Qt::AlignLeft, m_device);
        m_blocks.push_back({std::max(l.height, v.height), false, [l, v, labelWidth](QPainter &painter, qreal top) {
                                l.draw(painter, 0, top);
                                v.draw(painter, labelWidth, top);
                            }});
    }

    struct Cell {
        QString text;
        QFont font;
        Qt::Alignment alignment;
        // A second, smaller line under the first (the unit price under the name).
        QString note{};
        // Set smaller, rather than broken across lines, when wider than its column (an amount).
        bool whole = false;
    };

    // The item table's three columns: shares of 4, 1 and 2 of the width, the quantities' and the
    // amounts' columns widened to their widest text where that is wider, taking the room from the
    // names' column down to its widest note: an amount with paise stays on one line.
    std::array<qreal, 3> tableColumns(qreal widestAmount, qreal widestNote, qreal widestQuantity) const
    {
        // With a width of 1750 the plain shares are 1000, 250 and 500. If the widest amount is
        // 1300 and the widest note 600, the amounts may grow only to 1750 - 250 - 600 = 900, which
        // leaves 600 for the names; cells then shrinks the font of the amounts that still do not
        // fit.
        const qreal quantity = std::max(m_width / 7, widestQuantity);
        const qreal share = 2 * m_width / 7;
        // The inner max keeps the upper bound from falling below the share, as std::clamp is
        // undefined when its bounds are reversed.
        const qreal amount = std::clamp(widestAmount, share, std::max(share, m_width - quantity - widestNote));
        return {m_width - quantity - amount, quantity, amount};
    }

    // Three cells in the table's columns, with `padding` points above and below.
    void cells(const std::array<Cell, 3> &cells, const std::array<qreal, 3> &columns, qreal padding)
    {
        // A laid-out text with its offset from the row's content top, kept until the row's place
        // on the page is known.
        struct Placed {
            qreal x;
            qreal y;
            Paragraph paragraph;
            QColor color;
        };
        std::vector<Placed> placed;
        qreal x = 0;
        qreal height = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const qreal width = columns[i];
            QFont cellFont = cells[i].font;
            // Goes down in half points and stops at 5, so a 9 point amount has at most eight
            // steps. A text still too wide at 5 points is wrapped by lay like any other. Each cell
            // shrinks on its own, so one long amount leaves the other rows at full size.
            while (cells[i].whole && cellFont.pointSizeF() > 5 && naturalWidth(cells[i].text, cellFont) > width)
                cellFont.setPointSizeF(cellFont.pointSizeF() - 0.5);
            const Paragraph p = lay(cells[i].text, cellFont, width, cells[i].alignment, m_device);
            qreal cellHeight = p.height;
            placed.push_back({x, 0, p, Qt::black});
            // The note goes directly under the wrapped main text, so a name of three lines pushes
            // its unit price down and makes the whole row taller.
            if (!cells[i].note.isEmpty()) {
                const Paragraph n = lay(cells[i].note, font(7), width, cells[i].alignment, m_device);
                placed.push_back({x, p.height, n, kGrey});
                cellHeight += n.height;
            }
            // The tallest cell decides the row's height; the shorter ones stay aligned to its top.
            height = std::max(height, cellHeight);
            x += width;
        }
        const qreal pad = padding * kUnit;
        m_blocks.push_back({height + 2 * pad, false, [placed, pad](QPainter &painter, qreal top) {
                                for (const Placed &part : placed)
                                    part.paragraph.draw(painter, part.x, top + pad + part.y, part.color);
                            }});
    }

    // Text inside a thin border with 4 points of space around it, across the width.
    void box(const QString &text, const QFont &font)
    {
        // Inset and border take 40 + 10 units on each side, so the text is laid out 100 units
        // narrower than the column and the block is 100 units taller than the text.
        const qreal inset = 4 * kUnit;
        const qreal border = 1 * kUnit;
        const Paragraph p = lay(text, font, m_width - 2 * (inset + border), Qt::AlignHCenter, m_device);
        const qreal width = m_width;
        m_blocks.push_back({p.height + 2 * (inset + border), false, [p, width, inset, border](QPainter &painter, qreal top) {
                                painter.setPen(QPen(Qt::black, border));
                                painter.setBrush(Qt::NoBrush);
                                // A pen stroke is centred on its outline, so the rectangle is
                                // pulled in by half the border. Its outer edge then matches the
                                // block exactly: p.height + 90 for the outline plus 5 on both
                                // sides gives the p.height + 100 reserved.
                                painter.drawRect(QRectF(border / 2, top + border / 2, width - border, p.height + 2 * inset + border));
                                p.draw(painter, inset + border, top + inset + border);
                            }});
    }

    // The image scaled to fit a square box, centred.
    void image(const QImage &image, qreal boxPoints)
    {
        const qreal box = boxPoints * kUnit;
        // A logo of 200 by 100 pixels in a 50 point box, 500 units, becomes 500 by 250 and is
        // painted 125 units below the top. The block is as high as the box whatever the picture's
        // shape.
        const QSizeF size = QSizeF(image.size()).scaled(box, box, Qt::KeepAspectRatio);
        const qreal x = (m_width - size.width()) / 2;
        m_blocks.push_back({box, false, [image, size, x, box](QPainter &painter, qreal top) {
                                const QRectF target(x, top + (box - size.height()) / 2, size.width(), size.height());
                                painter.drawImage(target, image);
                            }});
    }

    qreal naturalWidth(const QString &text, const QFont &font) const
    {
        // The extra unit gives slack for rounding: a line laid out at exactly its measured width
        // could otherwise wrap its last word.
        return QFontMetricsF(font, m_device).horizontalAdvance(text) + 1;
    }

private:
    QPaintDevice *m_device;
    qreal m_width;
    std::vector<Block> m_blocks;
};

// Lists the receipt's pieces in print order. It decides only content, fonts and spacing; page
// breaks are left to draw, so nothing here may rely on where on a page a piece ends up.
void build(Column &c, const BillModel &bill, const ReceiptTexts &texts, const QImage &logo)
{
    // Missing bytes and bytes that are no readable picture both arrive as a null image, and the
    // receipt then starts with the shop's name.
    if (!logo.isNull()) {
        c.image(logo, 50);
        c.gap(4);
    }
    c.text(texts.shopNameOrDefault(), font(14, true));
    if (texts.address) {
        c.gap(2);
        c.text(*texts.address, font(8));
    }
    if (texts.phone) {
        c.gap(2);
        c.text(QStringLiteral("Ph: ") + *texts.phone, font(8));
    }
    if (texts.gstNumber) {
        c.gap(2);
        c.text(QStringLiteral("GSTIN: ") + *texts.gstNumber, font(8));
    }
    c.gap(6);
    c.rule(0.5);
    c.gap(4);

    c.row(QStringLiteral("Bill #") + QString::number(bill.billNumber()), font(10, true), ReceiptFormat::date(bill.createdAt()),
          font(9));
    c.row(bill.paymentMethod().displayName(), font(9), ReceiptFormat::time(bill.createdAt()), font(9));
    if (bill.customerName()) {
        c.gap(4);
        c.labelled(QStringLiteral("Customer: "), font(9), *bill.customerName(), font(9, true));
    }
    c.gap(6);
    c.rule(0.5);
    c.gap(4);

    // Used both for measuring and for printing, so the note width reserved in the table is that of
    // the very text that appears.
    const auto unitPrice = [](const CartItem &item) { return QStringLiteral("@ ") + rupees(item.price()); };
    // A first pass over the items finds the widest texts, because the columns must be fixed before
    // the heading is laid out and stay the same for all rows. The font sizes here must match those
    // of the item cells below. A bill without items leaves zeros, which gives the plain 4 : 1 : 2
    // shares.
    qreal widestAmount = 0;
    qreal widestNote = 0;
    qreal widestQuantity = 0;
    for (const CartItem &item : bill.items()) {
        widestAmount = std::max(widestAmount, c.naturalWidth(rupees(item.amount()), font(9)));
        widestNote = std::max(widestNote, c.naturalWidth(unitPrice(item), font(7)));
        widestQuantity = std::max(widestQuantity, c.naturalWidth(QString::number(item.quantity()), font(9)));
    }
    const std::array<qreal, 3> columns = c.tableColumns(widestAmount, widestNote, widestQuantity);
    c.cells({Column::Cell{QStringLiteral("Item"), font(8, true), Qt::AlignLeft},
             Column::Cell{QStringLiteral("Qty"), font(8, true), Qt::AlignHCenter},
             Column::Cell{QStringLiteral("Amt"), font(8, true), Qt::AlignRight}},
            columns, 0);
    c.gap(4);
    c.rule(0.3);
    for (const CartItem &item : bill.items()) {
        // The name may wrap over several lines, while the quantity and the amount are marked
        // whole, since a number split over two lines could be misread.
        c.cells({Column::Cell{item.name(), font(9), Qt::AlignLeft, unitPrice(item)},
                 Column::Cell{QString::number(item.quantity()), font(9), Qt::AlignHCenter, {}, true},
                 Column::Cell{rupees(item.amount()), font(9), Qt::AlignRight, {}, true}},
                columns, 2);
    }
    c.gap(4);
    c.rule(0.5);
    c.gap(4);

    // Counts the bill's lines, not the pieces sold: a single line with quantity 3 prints 1.
    c.row(QStringLiteral("Items:"), font(9), QString::number(bill.items().size()), font(9));
    c.gap(3);
    c.row(QStringLiteral("TOTAL:"), font(12, true), rupees(bill.total()), font(12, true));
    // Only a cash bill with a recorded received amount gets these rows. 500 received on a total of
    // 450 prints a change of 50; an exact payment leaves the change row out.
    if (bill.paymentMethod() == PaymentMethod::cash && bill.receivedAmount()) {
        const Money received = *bill.receivedAmount();
        c.gap(4);
        c.row(QStringLiteral("Received:"), font(9), rupees(received), font(9));
        if (const Money change = received - bill.total(); change.isPositive())
            c.row(QStringLiteral("Change:"), font(9), rupees(change), font(9));
    }
    if (bill.paymentMethod() == PaymentMethod::udhar) {
        c.gap(6);
        c.box(QStringLiteral("*** UDHAR - Pending ***"), font(9, true));
    }
    c.gap(8);
    c.rule(0.3);
    c.gap(4);
    c.text(texts.footerOrDefault(), font(9, true));
    c.gap(4);
    c.text(QStringLiteral("Powered by Tolvex"), font(7), Qt::AlignHCenter, kGrey);
    c.gap(12);
}

// The result of the worker's drawing. An empty error means that pdf holds the finished document;
// the early returns leave pdf empty and set the error.
struct Drawn {
    QByteArray pdf;
    QString error;
};

// Lays the column out and fills pages of the format with it, a further page whenever the next
// piece does not fit: no line of a long bill is lost.
Drawn draw(const BillModel &bill, const ReceiptPageFormat &format, const ReceiptTexts &texts, const QByteArray &logoBytes)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // Has to come before anything is measured: the writer's width and height and all font
        // metrics follow the resolution, and kUnit assumes this one.
        writer.setResolution(kDpi);
        writer.setCreator(QStringLiteral("Tolvex"));
        writer.setTitle(QStringLiteral("Bill_") + QString::number(bill.billNumber()));
        // ExactMatch keeps the odd roll size as given; the default matching may replace it with a
        // standard size that is close to it. Setting the layout before the painter begins makes it
        // apply to the first page too.
        const QPageLayout layout(QPageSize(QSizeF(format.width, format.height), QPageSize::Millimeter, QString(),
                                           QPageSize::ExactMatch),
                                 QPageLayout::Portrait,
                                 QMarginsF(format.marginLeft, format.marginTop, format.marginRight, format.marginBottom),
                                 QPageLayout::Millimeter);
        if (!writer.setPageLayout(layout))
            return {{}, QStringLiteral("The receipt's page format was refused")};
        QPainter painter;
        if (!painter.begin(&writer))
            return {{}, QStringLiteral("The PDF writer could not start")};
        painter.setRenderHint(QPainter::Antialiasing);

        // The writer's width and height are those of the area inside the margins, and the
        // painter's origin is that area's corner, so blocks can start at x = 0.
        Column column(&writer, writer.width());
        build(column, bill, texts, QImage::fromData(logoBytes));
        const qreal pageHeight = writer.height();
        qreal y = 0;
        for (const Block &block : column.blocks()) {
            // With a page height of 8000, a block of 110 at y = 7950 would end at 8060, so it
            // moves to a new page. Requiring y > 0 keeps a block higher than a page from asking
            // for yet another page when it already stands at the top of one.
            if (y > 0 && y + block.height > pageHeight) {
                if (!writer.newPage())
                    return {{}, QStringLiteral("The PDF writer could not start a further page")};
                y = 0;
            }
            // Tested after the page break, so that a gap which itself caused the break is dropped
            // as well.
            if (y == 0 && block.isGap)
                continue;
            block.paint(painter, y);
            y += block.height;
        }
        if (!painter.end())
            return {{}, QStringLiteral("The PDF writer could not finish the receipt")};
    }
    return {buffer.data(), {}};
}

} // namespace pdf_receipt

// The margins leave 48 - 2 - 5 = 41 mm of print width on 58 mm paper and 72 - 4 - 4 = 64 mm
// otherwise.
ReceiptPageFormat ReceiptService::getPageFormat(int storedPaperSize)
{
    if (PrinterPaperSize::fromStored(storedPaperSize) == PrinterPaperSize::mm58)
        return ReceiptPageFormat{.width = 48, .height = 300, .marginTop = 2, .marginBottom = 2, .marginLeft = 2, .marginRight = 5};
    return ReceiptPageFormat{.width = 72, .height = 300, .marginTop = 2, .marginBottom = 2, .marginLeft = 4, .marginRight = 4};
}

// Reads a stored address over HTTP and anything else as a local file. Refusals, bad status codes
// and caught exceptions end in empty bytes, so a problem with the logo costs the picture and not
// the receipt.
QCoro::Task<QByteArray> ReceiptService::loadLogoImage(QString path)
{
    try {
        if (path.startsWith(QLatin1String("http"))) {
            const QUrl url(path);
            // Checked before any request goes out, so a stored path cannot make the program call
            // some other server.
            if (!storage::StorageClient::isObjectUrl(url)) {
                debugLog::warning(pdf_receipt::kComponent, QStringLiteral("Logo address is not one of the shop's stored files; left out"));
                co_return QByteArray();
            }
            auto *scope = state::AppScope::current();
            if (!scope)
                co_return QByteArray();
            auto fetching = scope->get<http::HttpClient>().get(url, {}, pdf_receipt::kLogoTimeout);
            const http::HttpResponse response = co_await std::move(fetching);
            co_return response.statusCode == 200 ? response.body : QByteArray();
        }
        const QString dataFolder = os::Folders::dataDir();
        // File access runs on a worker and tells two outcomes apart: nullopt for a file outside
        // the data folder, which is logged after the await, and empty bytes for one that is
        // missing, too large or unreadable, which passes silently.
        auto reading = QtConcurrent::run([path, dataFolder]() -> std::optional<QByteArray> {
            // Links and ".." resolved first, so that only what really lies in the folder is read.
            const QString dataDir = QFileInfo(dataFolder).canonicalFilePath();
            const QString file = QFileInfo(path).canonicalFilePath();
            if (file.isEmpty())
                return QByteArray(); // no such file
            // The added slash matters: without it a folder /data/app would also admit
            // /data/app-old/logo.png.
            if (dataDir.isEmpty() || !file.startsWith(dataDir + QLatin1Char('/')))
                return std::nullopt;
            QFile logo(file);
            // The size is tested before reading, so an oversized file is never loaded into memory.
            if (logo.size() > pdf_receipt::kMaxLogoBytes || !logo.open(QIODevice::ReadOnly))
                return QByteArray();
            return logo.readAll();
        });
        const std::optional<QByteArray> bytes = co_await reading;
        if (!bytes)
            debugLog::warning(pdf_receipt::kComponent, QStringLiteral("Logo file is outside the program's data folder; left out"));
        co_return bytes.value_or(QByteArray());
    } catch (const std::exception &error) {
        debugLog::warning(pdf_receipt::kComponent, QStringLiteral("Failed to load logo for receipt: ") + async::errorText(error));
        co_return QByteArray();
    }
}

QCoro::Task<QByteArray> ReceiptService::generateReceipt(BillModel bill, ReceiptPageFormat format, ReceiptTexts texts)
{
    QByteArray logo;
    if (texts.logoPath && !texts.logoPath->isEmpty()) {
        QString path = *texts.logoPath;
        logo = co_await loadLogoImage(std::move(path));
    }
    // The worker gets its own copies of all inputs, so it shares no variables with this coroutine
    // while it draws.
    auto drawing = QtConcurrent::run([bill, format, texts, logo] { return pdf_receipt::draw(bill, format, texts, logo); });
    const pdf_receipt::Drawn drawn = co_await drawing;
    // The worker reports failure as text; here it becomes the exception that callers of the
    // service see.
    if (!drawn.error.isEmpty())
        throw std::runtime_error(drawn.error.toStdString());
    co_return drawn.pdf;
}

QCoro::Task<bool> ReceiptService::directPrintReceipt(BillModel bill, ReceiptTexts texts, printing::PrinterInfo target)
{
    ReceiptPageFormat format = getPageFormat(PrinterStorage::getSavedPaperSize());
    format.height = 300;
    // Built before the bill is moved into generateReceipt, after which its number can no longer be
    // relied on.
    const QString jobName = QStringLiteral("Bill_") + QString::number(bill.billNumber());
    QByteArray pdf = co_await generateReceipt(std::move(bill), format, std::move(texts));
    printing::PrintJob job{target.name, jobName, printing::DocumentFormat::pdf, std::move(pdf)};
    co_await printing::PrintSystem::current().print(std::move(job));
    // Reached only when the awaited print did not throw; failures leave as exceptions, never as
    // false.
    co_return true;
}

} // namespace tolvex
