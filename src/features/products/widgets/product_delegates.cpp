/*
 * Paints products straight from the model: each paint method cuts the item's rectangle into parts
 * and passes them to shared helpers for thumbnail, name, chip, pending dot and card ground.
 * Product, thumbnail and pending flag are read by row, the price through the table's price column.
 * The painting helpers save and restore the painter, so none leaves its pen, font or clip behind
 * for the next. Sizes are agreed between sizeHint and paint through common constants, so a change
 * to one side needs the other. An index of a foreign model gets Qt's standard painting in the
 * table and nothing in tiles and cards.
 */
#include "features/products/widgets/product_delegates.h"

#include "core/design/app_colors.h"
#include "features/products/widgets/product_page_model.h"
#include "features/products/widgets/stock_status.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/wrapped_text.h"
#include "shared/widgets/theme_colors.h"

#include <QListView>
#include <QPainter>
#include <QPainterPath>

namespace tolvex {

namespace {

// The whole distance between two neighbouring tiles: each tile keeps 6 px free on every side, and
// two such margins meet.
constexpr int kTileSpacing = 12;
// Free space below each card. The card's sizeHint adds it and its paint takes it off again.
constexpr int kProductDelegateCardGap = 8;
const QColor kPendingOrange(0xF5, 0x9E, 0x0B);

// Colours come from the window: the views' own palettes are made transparent by their style.
const QWidget *colorSource(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->window() : nullptr;
}

// Null when the index is invalid or belongs to another model, such as a proxy placed in between.
// Callers must test for it before they use the row to fetch a product.
const ProductPageModel *pageModel(const QModelIndex &index)
{
    return qobject_cast<const ProductPageModel *>(index.model());
}

// The price as the table's column writes it, so that every view of the list shows one figure.
QString priceText(const QModelIndex &index)
{
    // Goes by the row alone, so it works whichever column the given index points at.
    return index.siblingAtColumn(ProductPageModel::PriceColumn).data().toString();
}

// The stock label in a rounded chip tinted with its colour, its words in a shade of it that reads
// on the tint; answers the chip's width.
int paintChip(QPainter *p, const QWidget *colors, QPoint topLeft, const QString &text, const QColor &color, const QFont &base)
{
    const QColor tint = themeColors::withAlpha(color, 0.1);
    const QFont font = ui::Fonts::sized(base, 11, QFont::Bold);
    const QFontMetrics metrics(font);
    // Leaves 8 px beside the text on each side and 3 px above and below. The table's stock column
    // repeats the height sum to centre the chip, so the two must change together.
    const QRect chip(topLeft, QSize(metrics.horizontalAdvance(text) + 16, metrics.height() + 6));
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(tint);
    // A radius of half the height makes both ends full half circles.
    p->drawRoundedRect(chip, chip.height() / 2.0, chip.height() / 2.0);
    p->setPen(themeColors::readableOnTint(colors, color, tint));
    p->setFont(font);
    p->drawText(chip, Qt::AlignCenter, text);
    p->restore();
    return chip.width();
}

void paintPendingDot(QPainter *p, QPoint center)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(kPendingOrange);
    p->drawEllipse(QPointF(center), 4, 4);
    p->restore();
}

// The product image cut to the rectangle (cover), or the fallback icon centred on a soft ground.
void paintThumbnail(QPainter *p, const QRect &rect, const QImage &image, ui::Icon fallback, int iconSize, qreal radius,
                    const QWidget *widget)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, radius, radius);
    // Rounds the corners of everything drawn from here on, ground and picture alike; the restore
    // at the end lifts the clip again.
    p->setClipPath(clip);
    // Drawn before the image too, so it shows through wherever a picture is transparent.
    p->fillRect(rect, themeColors::withAlpha(themeColors::onSurfaceVariant(widget), 0.08));
    if (!image.isNull()) {
        // Scaled to physical pixels so the picture stays sharp on high-density screens, and
        // expanded so that it covers the rectangle with no empty strips.
        const QImage scaled = image.scaled(rect.size() * p->device()->devicePixelRatioF(), Qt::KeepAspectRatioByExpanding,
                                           Qt::SmoothTransformation);
        // The middle part of the scaled copy, in its own pixels. For a 48 x 48 rectangle at ratio
        // 2, a 200 x 100 image becomes 192 x 96, and the source is the 96 x 96 square that starts
        // 48 px from the left.
        const QRectF source((scaled.width() - rect.width() * p->device()->devicePixelRatioF()) / 2,
                            (scaled.height() - rect.height() * p->device()->devicePixelRatioF()) / 2,
                            rect.width() * p->device()->devicePixelRatioF(), rect.height() * p->device()->devicePixelRatioF());
        p->drawImage(QRectF(rect), scaled, source);
    } else {
        const QPixmap icon = ui::Icons::pixmap(fallback, themeColors::onSurfaceVariant(widget), iconSize,
                                               p->device()->devicePixelRatioF());
        p->drawPixmap(QRect(rect.center() - QPoint(iconSize / 2, iconSize / 2), QSize(iconSize, iconSize)), icon);
    }
    p->restore();
}

void paintCardGround(QPainter *p, const QRect &rect, const QStyleOptionViewItem &option)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool hovered = option.state & QStyle::State_MouseOver;
    // Hovering changes only the border; the fill stays the same.
    p->setPen(QPen(hovered ? themeColors::withAlpha(AppColors::primary, 0.6) : themeColors::divider(colorSource(option)), 1));
    p->setBrush(themeColors::card(colorSource(option)));
    // Moving the edge in by half a pixel puts the 1 px line exactly on the outermost pixels, so it
    // is neither blurred nor drawn outside the rectangle.
    p->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p->restore();
}

// The name on up to `maxLines` lines centred in `rect`, whole wherever it fits (names of one
// brand differ at their end), with the pending dot right after it.
void paintNameWithDot(QPainter *p, const QRect &rect, const QString &name, bool pending, const QFont &font, const QColor &color,
                      int maxLines = 1)
{
    const QFontMetrics metrics(font);
    // The dot's centre lies 9 px after the text and its radius is 4, so it ends at 13 px and fits
    // within these 14.
    const int dotSpace = pending ? 14 : 0;
    const int lineHeight = metrics.height();
    // As many whole lines as the height holds, but at least one and at most maxLines. A height of
    // 52 with lines of 20 gives 2; a height of 15 still gives 1.
    const int fitting = std::clamp(rect.height() / lineHeight, 1, maxLines);
    const QStringList lines = ui::wrappedLines(name, font, std::max(0, rect.width() - dotSpace), fitting, Qt::ElideMiddle);
    // Centres the block of lines actually used, so a name on one line sits in the middle rather
    // than at the top.
    int y = rect.center().y() - int(lines.size()) * lineHeight / 2;
    p->save();
    p->setFont(font);
    p->setPen(color);
    for (const QString &line : lines) {
        p->drawText(QRect(rect.left(), y, rect.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    p->restore();
    // After the loop y is the bottom of the last line, so half a line back is its middle. The dot
    // follows that line's own width, and is left out when there are no lines to follow.
    if (pending && !lines.isEmpty())
        paintPendingDot(p, QPoint(rect.left() + metrics.horizontalAdvance(lines.back()) + 9, y - lineHeight / 2 + 1));
}

} // namespace

// ---------------------------------------------------------------------------- table

void ProductTableDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ProductPageModel *model = pageModel(index);
    const int column = index.column();
    // Three columns are painted by hand. The rest, and any index from another model, keep the
    // standard look.
    if (!model || (column != ProductPageModel::NameColumn && column != ProductPageModel::StockColumn
                   && column != ProductPageModel::ActionsColumn)) {
        QStyledItemDelegate::paint(p, option, index);
        return;
    }
    QStyleOptionViewItem ground = option;
    // Fills the copy from the model, text included, so the text has to be cleared after this call
    // and not before. The style then draws the cell's background and selection, without a second
    // text beneath the one painted below.
    initStyleOption(&ground, index);
    ground.text.clear();
    option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &ground, p, option.widget);

    const ProductModel &product = model->product(index.row());
    const QRect r = option.rect.adjusted(8, 0, -8, 0);
    if (column == ProductPageModel::NameColumn) {
        // QRect::center() of an even height is the upper of the two middle pixels, hence 15 and
        // not 16: in a row of 52 px the centre is 25, so the thumbnail starts at 10 and leaves 10
        // px above and below.
        const QRect thumb(r.left(), r.center().y() - 15, 32, 32);
        paintThumbnail(p, thumb, model->thumbnail(index.row()), ui::Icon::imageOff, 18, 6, colorSource(option));
        const QRect text(thumb.right() + 10, r.top(), r.right() - thumb.right() - 10, r.height());
        paintNameWithDot(p, text, product.name(), model->isPending(index.row()), ui::Fonts::sized(option.font, 14, QFont::Bold),
                         themeColors::onSurface(colorSource(option)), 2);
    } else if (column == ProductPageModel::StockColumn) {
        const StockStatus::Level level = StockStatus::levelOf(product);
        // Measured with the same font that paintChip uses, since the chip's height is needed here
        // before it is drawn.
        const QFontMetrics metrics(ui::Fonts::sized(option.font, 11, QFont::Bold));
        paintChip(p, colorSource(option), QPoint(r.left(), r.center().y() - (metrics.height() + 6) / 2),
                  StockStatus::label(product, StockStatus::Place::table), StockStatus::colorOf(level), option.font);
    } else {
        // Only the actions column gets this far. The icon is just painted: this delegate handles
        // no clicks.
        const QPixmap icon = ui::Icons::pixmap(ui::Icon::edit, AppColors::primary, 20, p->device()->devicePixelRatioF());
        p->drawPixmap(QRect(r.right() - 28, r.center().y() - 10, 20, 20), icon);
    }
}

// Fixes the row height at 52 px, room for the 32 px thumbnail, and keeps the name column at least
// 260 px wide; the other widths stay as Qt calculates them.
QSize ProductTableDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(52);
    if (index.column() == ProductPageModel::NameColumn)
        size.setWidth(std::max(size.width(), 260));
    return size;
}

// ---------------------------------------------------------------------------- grid

QSize ProductTileDelegate::cellSize(int viewportWidth, int columns)
{
    // Each cell holds its tile with half the spacing on every side; one pixel spare keeps the
    // last column from wrapping.
    const int cell = std::max(80, (viewportWidth - 1) / std::max(1, columns));
    // The ratio applies to the tile, not the cell, so the spacing comes off before the division
    // and is added again after it. For a width of 1000 and 4 columns the cell is 249 wide, the
    // tile 237 x 278, and the result 249 x 290. The minimum cell of 80 keeps the tile's width
    // positive, and a column count of 0 is treated as 1.
    const int tileWidth = cell - kTileSpacing;
    return QSize(cell, int(tileWidth / 0.85) + kTileSpacing);
}

void ProductTileDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ProductPageModel *model = pageModel(index);
    if (!model)
        return;
    const ProductModel &product = model->product(index.row());
    const QRect tile = option.rect.adjusted(kTileSpacing / 2, kTileSpacing / 2, -kTileSpacing / 2, -kTileSpacing / 2);
    paintCardGround(p, tile, option);

    const QRect inner = tile.adjusted(10, 10, -10, -10);
    // Height kept for name, price and chip, which are placed one below the other from the image's
    // bottom; a change to their fonts or gaps belongs with this number. A 249 x 290 cell has an
    // inner height of 258, which leaves 174 for the image.
    const int textBlock = 84;
    const QRect image(inner.left(), inner.top(), inner.width(), std::max(24, inner.height() - textBlock));
    paintThumbnail(p, image, model->thumbnail(index.row()), ui::Icon::inventory, 40, 8, colorSource(option));

    const QFont nameFont = ui::Fonts::sized(option.font, 14, QFont::Bold);
    const QFontMetrics nameMetrics(nameFont);
    const bool pending = model->isPending(index.row());
    // Here the dot has a fixed place at the right edge of the first line, so a pending name gives
    // up 14 px on both lines to stay clear of it.
    const int nameWidth = inner.width() - (pending ? 14 : 0);
    // Always two lines high, even for a short name, so that price and chip sit at the same height
    // in every tile of a row.
    const QRect nameRect(inner.left(), image.bottom() + 8, nameWidth, nameMetrics.lineSpacing() * 2);
    // At most two lines, the second cut with an ellipsis.
    p->save();
    p->setPen(themeColors::onSurface(colorSource(option)));
    ui::drawWrapped(p, product.name(), nameFont, nameRect, 2, Qt::ElideMiddle);
    p->restore();
    if (pending)
        paintPendingDot(p, QPoint(inner.right() - 4, nameRect.top() + nameMetrics.height() / 2));

    const QFont priceFont = ui::Fonts::sized(option.font, 15, QFont::Bold);
    const QRect priceRect(inner.left(), nameRect.bottom() + 2, inner.width(), QFontMetrics(priceFont).height());
    p->save();
    p->setFont(priceFont);
    p->setPen(themeColors::readable(colorSource(option), AppColors::primary));
    p->drawText(priceRect, Qt::AlignLeft | Qt::AlignVCenter, priceText(index));
    p->restore();
    paintChip(p, colorSource(option), QPoint(inner.left(), priceRect.bottom() + 4), StockStatus::label(product, StockStatus::Place::tile),
              StockStatus::colorOf(StockStatus::levelOf(product)), option.font);
}

// With a grid size set, the view's own cell is the answer, so whoever lays out the grid decides
// the tile's size, for instance through cellSize. The fixed size serves when there is no list view
// or no grid size yet.
QSize ProductTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // A tile fills its grid cell.
    if (const auto *view = qobject_cast<const QListView *>(option.widget); view && view->gridSize().isValid())
        return view->gridSize();
    return QSize(200, 235);
}

// ---------------------------------------------------------------------------- cards

void ProductCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ProductPageModel *model = pageModel(index);
    if (!model)
        return;
    const ProductModel &product = model->product(index.row());
    // Removes the gap that sizeHint added, so the ground is not drawn into the space before the
    // next card.
    const QRect card = option.rect.adjusted(0, 0, 0, -kProductDelegateCardGap);
    paintCardGround(p, card, option);
    const QRect inner = card.adjusted(12, 12, -12, -12);
    const QRect thumb(inner.left(), inner.center().y() - 24, 48, 48);
    paintThumbnail(p, thumb, model->thumbnail(index.row()), ui::Icon::imageOff, 24, 8, colorSource(option));

    const QFont priceFont = ui::Fonts::sized(option.font, 15, QFont::Bold);
    const QString price = priceText(index);
    const int priceWidth = QFontMetrics(priceFont).horizontalAdvance(price);
    // As wide as the price, but never under 20 px, so the 16 px edit icon in the lower corner has
    // room even when the price is empty or short.
    const QRect right(inner.right() - std::max(priceWidth, 20), inner.top(), std::max(priceWidth, 20), inner.height());
    p->save();
    p->setFont(priceFont);
    p->setPen(themeColors::onSurface(colorSource(option)));
    // Has the same top offset and height as the name's rectangle below, which puts price and name
    // on one line.
    p->drawText(QRect(right.left(), right.top() + 2, right.width(), 22), Qt::AlignRight | Qt::AlignVCenter, price);
    p->restore();
    const QPixmap edit = ui::Icons::pixmap(ui::Icon::edit, themeColors::onSurfaceVariant(colorSource(option)), 16,
                                           p->device()->devicePixelRatioF());
    p->drawPixmap(QRect(right.right() - 16, right.bottom() - 18, 16, 16), edit);

    const int textLeft = thumb.right() + 12;
    // The name takes what is left between thumbnail and price, with 12 px on each side. On a card
    // 360 px wide with a price of 60 px, the text starts at 71, the price at 287, and the name
    // gets 204 px.
    const QRect nameRect(textLeft, inner.top() + 2, right.left() - 12 - textLeft, 22);
    paintNameWithDot(p, nameRect, product.name(), model->isPending(index.row()), ui::Fonts::sized(option.font, 15, QFont::Bold),
                     themeColors::onSurface(colorSource(option)));
    paintChip(p, colorSource(option), QPoint(textLeft, nameRect.bottom() + 6), StockStatus::label(product, StockStatus::Place::card),
              StockStatus::colorOf(StockStatus::levelOf(product)), option.font);
}

// The 72 px are the 48 px thumbnail plus the 12 px padding above and below it that paint cuts off.
QSize ProductCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // As wide as the view gives, with or without its scroll bar.
    return QSize(1, 72 + kProductDelegateCardGap);
}

} // namespace tolvex
