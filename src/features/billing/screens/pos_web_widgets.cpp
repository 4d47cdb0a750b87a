/*
 * Draws the product cards and payment tiles of the desktop point of sale and builds its
 * label-and-value rows. For a card, the delegate's paint reads the product and image from the
 * index by role, gathers them in a CardLook and looks for a finished picture in Qt's
 * application-wide pixmap cache, under the key cardKey makes of that look. On a miss, paintCard
 * draws the picture with paintProductCardGround and paintProductImage, and it is cached before
 * being copied to the view. Whatever a card shows must therefore be in its key too. The rows and
 * tiles are ordinary widgets that bypass this cache.
 */
#include "features/billing/screens/pos_web_widgets.h"

#include "core/design/app_colors.h"
#include "core/utils/formatters.h"
#include "models/product_model.h"
#include "platform/ui/icons.h"
#include "platform/ui/wrapped_text.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QVBoxLayout>

#include <cmath>

namespace tolvex {

QFont posFont(const QFont &base, int pixels, int weight)
{
    // Family, style and the rest come from the base font. A size in pixels keeps the text in step
    // with the card's layout, which is also counted in pixels.
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// ---- Product card ----

void paintProductCardGround(QPainter *p, const QRect &card, bool hovered, const QWidget *w)
{
    p->setPen(QPen(hovered ? themeColors::withAlpha(AppColors::primary, 0.6) : themeColors::divider(w), 1));
    p->setBrush(themeColors::card(w));
    // A one-pixel pen is centred on its path, so the half-pixel inset puts the edge on whole
    // pixels inside the card instead of smearing it over two.
    p->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void paintProductImage(QPainter *p, const QRect &rect, const QImage &image, ui::Icon fallback, int iconSize, qreal radius,
                       const QWidget *widget)
{
    // Both ways out restore the painter: paintCard goes on to draw the badge and texts with it,
    // and a clip left behind would cut those off.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QColor ground = themeColors::withAlpha(themeColors::onSurfaceVariant(widget), 0.08);
    if (image.isNull()) {
        // The soft ground as a shape of its own: clipping to a rounded path costs a mask.
        p->setPen(Qt::NoPen);
        p->setBrush(ground);
        p->drawRoundedRect(rect, radius, radius);
        const QPixmap icon = ui::Icons::pixmap(fallback, themeColors::onSurfaceVariant(widget), iconSize, p->device()->devicePixelRatioF());
        p->drawPixmap(QRect(rect.center() - QPoint(iconSize / 2, iconSize / 2), QSize(iconSize, iconSize)), icon);
        p->restore();
        return;
    }
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);
    p->setClipPath(clip);
    // The ground goes under the picture as well, so an image with transparent parts shows the same
    // soft colour as a card without one.
    p->fillRect(rect, ground);
    // Expanding makes the scaled image at least as large as the rectangle on both sides, and the
    // middle part is then cut out. A 400 by 200 image for a 100 by 100 rectangle becomes 200 by
    // 100, and the copy starts at x = (200 - 100) / 2 = 50.
    const QImage scaled = image.scaled(rect.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p->drawImage(rect, scaled, QRect((scaled.width() - rect.width()) / 2, (scaled.height() - rect.height()) / 2,
                                     rect.width(), rect.height()));
    p->restore();
}

namespace {

// What a product card shows; its picture is kept under a key made of all of it.
struct CardLook {
    QString badge;
    QString name;
    QString unit;
    QString price;
    QImage image;
    bool hovered = false;
    QFont font;
};

// Lays the card out from both ends: the texts below have fixed heights and the image takes what is
// left. The cell may start anywhere, as every position is derived from it, so the same code serves
// a cached picture and direct painting.
void paintCard(QPainter *p, const QRect &cell, const CardLook &look, const QWidget *w)
{
    const QRect card = cell.adjusted(0, 0, -16, -16); // the grid's spacing sits right and below
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    paintProductCardGround(p, card, look.hovered, w);

    // The name on up to three lines, whole wherever it fits: names of one brand differ at their end.
    const QFont nameFont = posFont(look.font, 14, QFont::Bold);
    const int nameLine = QFontMetrics(nameFont).height();
    // The 56 is the 8 pixel gap under the image, 20 for the unit, 24 for the price and 4 left at
    // the bottom. With a name line of 17 the details take 56 + 51 = 107, so a card 240 high has an
    // image of 133. Changing a step of y below means changing this sum.
    const int detailsHeight = 56 + 3 * nameLine;
    const QRect imageRect(card.left() + 1, card.top() + 1, card.width() - 2, std::max(20, card.height() - detailsHeight));
    paintProductImage(p, imageRect, look.image, ui::Icon::image, 36, 11, w);

    // The stock badge at the image's top right, whatever the stock.
    const QFont badgeFont = posFont(look.font, 11, QFont::Bold);
    const QFontMetrics bm(badgeFont);
    // The badge grows to the left with its text: its right edge stays 8 pixels inside the image,
    // and the 12 added to the width leave 6 on either side of the text.
    const QRect badgeRect(imageRect.right() - 8 - bm.horizontalAdvance(look.badge) - 12, imageRect.top() + 8,
                          bm.horizontalAdvance(look.badge) + 12, bm.height() + 4);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(255, 255, 255, 230));
    p->drawRoundedRect(badgeRect, 8, 8);
    p->setPen(QColor(0x33, 0x33, 0x33));
    p->setFont(badgeFont);
    p->drawText(badgeRect, Qt::AlignCenter, look.badge);

    const int x = card.left() + 12;
    const int width = card.width() - 24;
    int y = imageRect.bottom() + 8;
    p->setPen(themeColors::onSurface(w));
    ui::drawWrapped(p, look.name, nameFont, QRect(x, y, width, 3 * nameLine), 3, Qt::ElideMiddle);
    // Three lines are skipped even when the name fills only one, so units and prices line up
    // across a row of cards.
    y += 3 * nameLine;
    const QFont unitFont = posFont(look.font, 12);
    p->setFont(unitFont);
    p->setPen(themeColors::muted(w));
    p->drawText(QRect(x, y, width, 16), Qt::AlignLeft | Qt::AlignVCenter, look.unit);
    y += 20;
    const QFont priceFont = posFont(look.font, 15, QFont::Bold);
    p->setFont(priceFont);
    p->setPen(themeColors::onSurface(w));
    // The price stops 30 pixels short of the right side: 24 for the plus chip and 6 between them.
    p->drawText(QRect(x, y, width - 30, 24), Qt::AlignLeft | Qt::AlignVCenter, look.price);
    const QRect chip(x + width - 24, y, 24, 24);
    p->setPen(Qt::NoPen);
    p->setBrush(AppColors::primaryBg);
    p->drawEllipse(chip);
    // Taking 4 pixels off each side of the 24 pixel chip leaves 16, the size the icon is asked
    // for, so it is drawn unscaled.
    p->drawPixmap(chip.adjusted(4, 4, -4, -4), ui::Icons::pixmap(ui::Icon::add, AppColors::primary, 16, p->device()->devicePixelRatioF()));
    p->restore();
}

// Everything the picture depends on: the texts, the image, the size, the colours of the
// window's palette and of the theme, the font and the pixel ratio.
QString cardKey(const CardLook &look, QSize size, const QWidget *w, qreal ratio)
{
    // A control character between the fields keeps neighbours from running together: without it,
    // "1" then "23" and "12" then "3" would give one key for two looks.
    const QChar separator(0x1f);
    return QStringLiteral("posCard") + separator + look.badge + separator + look.name + separator + look.unit + separator
        + look.price + separator + QString::number(look.image.cacheKey()) + separator + QString::number(size.width()) + separator
        + QString::number(size.height()) + separator + QString::number(look.hovered) + separator
        + QString::number(w ? w->palette().cacheKey() : 0) + separator + QString::number(AppColors::primary.rgba()) + separator
        + QString::number(AppColors::primaryBg.rgba()) + separator + look.font.key() + separator + QString::number(ratio);
}

} // namespace

// The cards are painted once per look and copied after that: showing the point of sale again,
// scrolling back or a change elsewhere in the window repaints the grid without laying its texts
// out and drawing its shapes again.
void WebProductCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant data = index.data(ProductRole);
    if (!data.isValid())
        return; // an empty cell at the end of the last row
    const auto product = data.value<ProductModel>();
    // The colours and the palette part of the key come from the whole window, not from the view
    // itself.
    const QWidget *w = option.widget ? option.widget->window() : nullptr;
    const CardLook look{
        .badge = QString::number(product.stock()) + QStringLiteral(" in stock"),
        .name = product.name(),
        .unit = product.unit().displayName(),
        .price = Formatters::currencyExact(product.price()),
        .image = index.data(ImageRole).value<QImage>(),
        .hovered = bool(option.state & QStyle::State_MouseOver),
        .font = option.font,
    };
    // Painted onto anything but the screen (a grab for a document, a recording of what is drawn)
    // the card draws its texts and shapes themselves.
    if (p->paintEngine() && p->paintEngine()->type() != QPaintEngine::Raster) {
        paintCard(p, option.rect, look, w);
        return;
    }
    // The ratio is part of the key, so a window moved to a screen with another scale gets pictures
    // of its own rather than stretched ones.
    const qreal ratio = p->device()->devicePixelRatioF();
    const QString key = cardKey(look, option.rect.size(), w, ratio);
    QPixmap picture;
    // The cache may drop pictures at any time to stay within its limit; a dropped card is simply
    // drawn again here.
    if (!QPixmapCache::find(key, &picture)) {
        // The pixmap is sized in device pixels: a 200 by 260 cell at ratio 1.5 needs 300 by 390.
        // Setting the ratio on it next lets paintCard keep working in the cell's own units.
        picture = QPixmap(option.rect.size() * ratio);
        picture.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined, and the card leaves its rounded corners and the
        // spacing at the right and bottom unpainted.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        // Drawn from the origin, so the picture holds nothing of the cell's place and can be
        // reused wherever the card moves to.
        paintCard(&painter, QRect(QPoint(0, 0), option.rect.size()), look, w);
        // Painting has to be finished before the cache takes its copy, since both then share the
        // same pixels.
        painter.end();
        QPixmapCache::insert(key, picture);
    }
    p->drawPixmap(option.rect.topLeft(), picture);
}

// ---- Summary row ----

SummaryRow::SummaryRow(const QString &label, const QString &value, bool highlight, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(label, this);
    // The colours of both labels are worked out once, here; the setters change the texts alone.
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::muted(parent))));
    m_value = new QLabel(value, this);
    m_value->setObjectName(QStringLiteral("summaryValue"));
    // Without highlight this stays empty, and the value keeps the text colour it would have
    // anyway.
    const QString colour = highlight ? QStringLiteral("color: ") + themeColors::readable(parent, AppColors::primary).name() + QLatin1Char(';') : QString();
    m_value->setStyleSheet(QStringLiteral("font-weight: 600; ") + colour);
    row->addWidget(m_label);
    row->addStretch(1);
    row->addWidget(m_value);
}

void SummaryRow::setLabel(const QString &label) { m_label->setText(label); }
void SummaryRow::setValue(const QString &value) { m_value->setText(value); }
QString SummaryRow::labelText() const { return m_label->text(); }
QString SummaryRow::valueText() const { return m_value->text(); }

// ---- Payment tile ----

PosPaymentButton::PosPaymentButton(PaymentMethod method, QWidget *parent) : PaymentMethodTile(method, parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The text set here is what paintEvent draws under the symbol.
    setText(label(method));
    setAccessibleName(label(method));
}

QString PosPaymentButton::label(PaymentMethod method)
{
    // There is no default case, so a compiler that checks switches can point out a method added to
    // the enum without a label. Until then it would read "Unknown".
    switch (method) {
    case PaymentMethod::cash: return QStringLiteral("Cash");
    case PaymentMethod::upi: return QStringLiteral("UPI");
    case PaymentMethod::udhar: return QStringLiteral("Credit");
    case PaymentMethod::unknown: break;
    }
    return QStringLiteral("Unknown");
}

QSize PosPaymentButton::sizeHint() const { return {90, 64}; }

void PosPaymentButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = colour(method());
    const QColor fg = isSelected() ? themeColors::readableOnTint(this, c, themeColors::withAlpha(c, 0.1)) : themeColors::muted(this);
    // The selected edge is 2 pixels wide and reaches 1 pixel beyond its path, so the inset of 1
    // keeps it from being cut off at the widget's border.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(isSelected() ? QPen(c, 2) : QPen(themeColors::divider(this), 1));
    p.setBrush(isSelected() ? themeColors::withAlpha(c, 0.1) : Qt::transparent);
    p.drawRoundedRect(r, 10, 10);
    // The dashed ring lies inside the edge, so focus and selection can be seen at the same time.
    if (hasFocus()) {
        p.setPen(QPen(themeColors::withAlpha(AppColors::primary, 0.6), 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(3, 3, -3, -3), 8, 8);
    }
    ui::Icon icon = ui::Icon::help;
    if (method() == PaymentMethod::cash)
        icon = ui::Icon::payments;
    else if (method() == PaymentMethod::upi)
        icon = ui::Icon::qrCode;
    else if (method() == PaymentMethod::udhar)
        icon = ui::Icon::creditCard;
    const int s = 22;
    // At the hinted height of 64 the symbol covers 10 to 32, and the text starts at 36 and has 64
    // - 22 - 14 = 28 pixels, down to the bottom edge.
    p.drawPixmap(QRect(width() / 2 - s / 2, 10, s, s), ui::Icons::pixmap(icon, fg, s, devicePixelRatioF()));
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(isSelected());
    p.setFont(f);
    p.setPen(fg);
    p.drawText(QRect(0, 10 + s + 4, width(), height() - s - 14), Qt::AlignHCenter | Qt::AlignTop, text());
}

} // namespace tolvex
