/*
 * Shows the cart as a list whose lines can be stepped up and down, removed by a button or swiped
 * away. The model keeps its own copy of the cart's items and turns each cart change into the
 * smallest row notice it can; the delegate measures, paints and hit-tests a line from one shared
 * geometry. Taps and swipes never edit the model: they call the cart, whose change notice comes
 * back through reload(). The swipe filter sees mouse events before the view does and swallows
 * those that belong to a swipe, so that a swipe does not also press a button.
 */
#include "features/billing/screens/pos_cart_lines.h"

#include "core/utils/formatters.h"
#include "features/billing/screens/pos_web_widgets.h"
#include "features/billing/providers/cart_provider.h"
#include "features/products/providers/products_provider.h"
#include "platform/async/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/network_image.h"
#include "platform/ui/text_label.h"
#include "platform/ui/wrapped_text.h"
#include "shared/widgets/theme_colors.h"

#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QHelpEvent>

#include <utility>


namespace tolvex {

// ---- Cart lines ----

CartLinesModel::CartLinesModel(CartNotifier &cart, ProductsProvider &products, QObject *parent)
    : QAbstractListModel(parent), m_cart(cart), m_products(products)
{
    connect(&cart, &state::ProviderBase::changed, this, &CartLinesModel::reload);
    // A catalogue change can alter pictures but not the cart's lines, so only ImageRole is
    // announced. The test for lines is needed because an empty model has no first or last index to
    // name.
    connect(&products, &state::ProviderBase::changed, this, [this] {
        lookUpImages();
        if (!m_lines.empty())
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), {ImageRole});
    });
    // The first fill takes the ordinary path: with no lines yet, every cart item counts as
    // appended.
    reload();
}

// An empty result covers three cases alike: a catalogue with no value, a product no longer in it,
// and a product without a picture. data() answers it with a null image.
QString CartLinesModel::imageUrlOf(const CartItem &item) const
{
    const auto *catalogue = m_products.value().valueOrNull();
    const ProductModel *product = catalogue ? catalogue->findById(item.productId()) : nullptr;
    return product && product->imageUrl() ? *product->imageUrl() : QString();
}

// m_imageUrls runs parallel to m_lines, one entry per row at the same position, so every insert,
// erase or resize of one has to be matched in the other.
void CartLinesModel::lookUpImages()
{
    m_imageUrls.clear();
    m_imageUrls.reserve(m_lines.size());
    for (const CartItem &item : m_lines)
        m_imageUrls.push_back(imageUrlOf(item));
}

// Only what changed is told to the view: a tapped product adds a row at the end or changes its
// own row, a removed line takes its row away, and the other lines are neither measured nor
// painted again. Anything else (the cart emptied after a sale, lines in another order) starts over.
void CartLinesModel::reload()
{
    const std::vector<CartItem> &next = m_cart.state().items();
    // Lines are the same when their product is, so a new quantity or price counts as a change
    // within a row and not as another row.
    const auto sameProduct = [](const CartItem &a, const CartItem &b) { return a.productId() == b.productId(); };
    const std::size_t kept = std::min(next.size(), m_lines.size());
    // Only the length both lists share is compared. Going from A, B to A, B, C keeps 2 and inserts
    // row 2; going from A, B, C to A keeps 1 and removes rows 1 to 2.
    const bool prefixKept = std::equal(next.begin(), next.begin() + std::ptrdiff_t(kept), m_lines.begin(), sameProduct);
    if (prefixKept) {
        for (std::size_t row = 0; row < kept; ++row) {
            if (m_lines[row] == next[row])
                continue;
            // The picture address is left alone, since the product of this row is still the same.
            m_lines[row] = next[row];
            Q_EMIT dataChanged(index(int(row)), index(int(row)));
        }
        if (next.size() > m_lines.size()) {
            // The last row is inclusive, hence the minus one. The call has to come before m_lines
            // grows, and endInsertRows after both lists have grown, or the view's row count
            // disagrees with the model.
            beginInsertRows({}, int(m_lines.size()), int(next.size()) - 1);
            for (std::size_t row = m_lines.size(); row < next.size(); ++row) {
                m_lines.push_back(next[row]);
                m_imageUrls.push_back(imageUrlOf(next[row]));
            }
            endInsertRows();
        } else if (next.size() < m_lines.size()) {
            // An emptied cart comes here too: nothing is shared, the empty prefix counts as kept,
            // and all rows are removed.
            beginRemoveRows({}, int(next.size()), int(m_lines.size()) - 1);
            m_lines.resize(next.size());
            m_imageUrls.resize(next.size());
            endRemoveRows();
        }
        return;
    }
    // One line taken out of the middle.
    if (next.size() + 1 == m_lines.size()) {
        // A difference is sure to be found before `next` ends, because the prefix test above has
        // failed. Going from A, B, C to A, C stops at row 1, where B stood.
        const auto gone = std::mismatch(next.begin(), next.end(), m_lines.begin(), sameProduct).second;
        const auto row = std::size_t(gone - m_lines.begin());
        // The lines after the gap must match the old ones shifted by one; otherwise more than one
        // thing changed and the model is reset instead.
        if (std::equal(next.begin() + std::ptrdiff_t(row), next.end(), gone + 1, sameProduct)) {
            beginRemoveRows({}, int(row), int(row));
            m_lines.erase(gone);
            m_imageUrls.erase(m_imageUrls.begin() + std::ptrdiff_t(row));
            endRemoveRows();
            // Lines that moved up may also have changed in quantity or price, so they are compared
            // in full and announced at their new rows.
            for (std::size_t r = row; r < next.size(); ++r) {
                if (!(m_lines[r] == next[r])) {
                    m_lines[r] = next[r];
                    Q_EMIT dataChanged(index(int(r)), index(int(r)));
                }
            }
            return;
        }
    }
    // This is left for changes such as A, B to B, A, or A, B to A, C, where the length is equal
    // but the products differ.
    beginResetModel();
    m_lines = next;
    lookUpImages();
    endResetModel();
}

int CartLinesModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_lines.size()); }

// The row is not checked, so it must lie within rowCount(). The reference points into m_lines and
// should not be held across a reload.
const CartItem &CartLinesModel::line(int row) const { return m_lines[std::size_t(row)]; }

QVariant CartLinesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CartItem &item = line(index.row());
    switch (role) {
    case Qt::DisplayRole: return item.name();
    case Qt::AccessibleTextRole: return item.name() + QStringLiteral(", Quantity: ") + QString::number(item.quantity());
    case ProductIdRole: return item.productId();
    case ImageRole: {
        const QString &address = m_imageUrls[std::size_t(index.row())];
        if (address.isEmpty())
            return QImage();
        const QUrl url(address);
        // A picture not yet in memory gives a null image now and starts a load; the dataChanged at
        // its end makes the view ask again.
        const QImage cached = ui::NetworkImageCache::cached(url);
        if (cached.isNull()) {
            QPointer<const CartLinesModel> self(this);
            // The lambda captures nothing and takes its values as parameters, because a coroutine
            // keeps its parameters but not the lambda object it was started from. The QPointer
            // covers a model deleted during the load.
            async::fireAndForget([](QUrl u, QPointer<const CartLinesModel> model) -> QCoro::Task<> {
                QImage image = co_await ui::NetworkImageCache::load(u);
                // A failed load announces nothing; a notice here would make the view ask for the
                // picture again and start the next load at once.
                if (model && !image.isNull()) {
                    auto *m = const_cast<CartLinesModel *>(model.data());
                    // All rows are announced, as the line that asked may have moved while the
                    // picture was loading.
                    Q_EMIT m->dataChanged(m->index(0), m->index(m->rowCount() - 1), {ImageRole});
                }
            }(url, self), QStringLiteral("Cart thumbnail"));
        }
        return cached;
    }
    default: return {};
    }
}

CartLineDelegate::CartLineDelegate(CartNotifier &cart, QObject *parent) : QStyledItemDelegate(parent), m_cart(cart) {}

namespace {

// A cart line's name: its own row across the line, beside the thumbnail; a second row when the
// name is wider, so that products told apart only at the end of their names ("… 100g",
// "… 500g") show whole. Price, total and stepper share the row beneath.
constexpr int kCartNameLeft = 52;
constexpr int kCartNameLine = 20;
// Empty space at the foot of each row, part of its height; painting and controlRect both subtract
// it.
constexpr int kCartLineGap = 8;

// Measuring and painting both take the font from here; if they differed, names would be broken at
// the wrong width.
QFont cartNameFont(const QFont &base) { return posFont(base, 14, QFont::DemiBold); }

QStringList cartNameLines(const QString &name, const QFont &base, int lineWidth)
{
    // The width never falls below 10, even in a very narrow list. A name too long for two rows is
    // cut in the middle, which keeps the end that tells products apart.
    return ui::wrappedLines(name, cartNameFont(base), std::max(10, lineWidth - kCartNameLeft), 2, Qt::ElideMiddle);
}

} // namespace

// A line's name is broken into rows once for its width and font: the view measures every line
// whenever one changes, and painting needs the rows again.
const QStringList &CartLineDelegate::nameLines(const QString &name, const QFont &base, int lineWidth) const
{
    // The separator keeps the parts of the key from running into each other, so different widths,
    // fonts and names do not share an entry.
    const QChar separator(0x1f);
    const QString key = QString::number(lineWidth) + separator + base.key() + separator + name;
    auto found = m_nameLines.constFind(key);
    if (found == m_nameLines.cend()) {
        // The cache is emptied whole at 256 entries, which bounds it while widths change during a
        // resize. The returned reference lasts only until the next call, which may insert or
        // clear.
        if (m_nameLines.size() >= 256)
            m_nameLines.clear();
        found = m_nameLines.insert(key, cartNameLines(name, base, lineWidth));
    }
    return *found;
}

QSize CartLineDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // The viewport's width is used because the option's rectangle is not a reliable width while
    // the view is still measuring.
    const int width = view ? view->viewport()->width() : 300;
    const int lines = int(nameLines(index.data(Qt::DisplayRole).toString(), option.font, width).size());
    // In 56 pixels the name takes 0 to 19, the controls 22 to 47, and the gap the last 8. A second
    // name row adds 20 and moves the controls down with the bottom edge, to 42 to 67.
    return {width, 56 + (lines > 1 ? kCartNameLine : 0)};
}

// Painting, taps and tooltips all ask here, so what is drawn is what reacts. For a line from 0 to
// 299 with the remove button, remove starts at 275, plus at 241 and minus at 181, leaving 34
// pixels for the quantity; without it plus starts at 273 and minus at 213.
QRect CartLineDelegate::controlRect(const QRect &rect, Hit hit, bool withRemove)
{
    // The controls sit on the line's last row, beneath the name.
    const int cy = rect.bottom() - kCartLineGap - 12;
    const int removeX = rect.right() - 24;
    const int plusX = withRemove ? removeX - 8 - 26 : rect.right() - 26;
    // An empty rectangle contains no point, so hitAt cannot report a button that is not shown.
    if (hit == Hit::remove && !withRemove)
        return {};
    const int minusX = plusX - 34 - 26;
    switch (hit) {
    case Hit::remove: return QRect(removeX, cy - 12, 24, 24);
    case Hit::plus: return QRect(plusX, cy - 13, 26, 26);
    case Hit::minus: return QRect(minusX, cy - 13, 26, 26);
    case Hit::none: break;
    }
    return {};
}

// The three rectangles do not overlap, so the order of the tests has no effect on the result.
CartLineDelegate::Hit CartLineDelegate::hitAt(const QRect &rect, const QPoint &point, bool withRemove)
{
    for (Hit h : {Hit::minus, Hit::plus, Hit::remove}) {
        if (controlRect(rect, h, withRemove).contains(point))
            return h;
    }
    return Hit::none;
}

void CartLineDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast needs a CartLinesModel directly behind the view; through a proxy model nothing
    // would be painted.
    const auto *model = qobject_cast<const CartLinesModel *>(index.model());
    if (!model)
        return;
    const CartItem &item = model->line(index.row());
    const QWidget *w = option.widget ? option.widget->window() : nullptr;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The red ground and its bin are drawn before the shift and stay in place. The card colour and
    // the rest of the line then move left over them, so an offset of -40 uncovers 40 pixels at the
    // right.
    if (m_swipeOffset < 0 && item.productId() == m_swipingId) {
        const QRect ground = option.rect.adjusted(0, 0, 0, -kCartLineGap + 2);
        p->setPen(Qt::NoPen);
        p->setBrush(kPosRed);
        p->drawRoundedRect(ground, 8, 8);
        p->drawPixmap(QRect(ground.right() - 32, ground.center().y() - 10, 20, 20),
                      ui::Icons::pixmap(ui::Icon::deleteOutline, Qt::white, 20, p->device()->devicePixelRatioF()));
        p->translate(m_swipeOffset, 0);
        p->setBrush(themeColors::card(w));
        p->drawRect(option.rect.adjusted(0, 0, 0, -kCartLineGap + 2));
    }
    const QRect r = option.rect.adjusted(0, 0, 0, -kCartLineGap);
    // The thumbnail is 40 wide, which leaves 12 of the 52 before the text.
    paintProductImage(p, QRect(r.left(), r.top() + 0, 40, 40), index.data(CartLinesModel::ImageRole).value<QImage>(), ui::Icon::image,
                  20, 8, w);

    // The whole rectangle is passed, not `r`, because controlRect takes off the gap itself.
    const QRect minus = controlRect(option.rect, Hit::minus, m_showRemove);
    const QRect plus = controlRect(option.rect, Hit::plus, m_showRemove);
    const QRect remove = controlRect(option.rect, Hit::remove, m_showRemove);
    const QFont totalFont = posFont(option.font, 13, QFont::Bold);
    const QString lineTotal = Formatters::currencyExact(item.amount());
    const int totalWidth = QFontMetrics(totalFont).horizontalAdvance(lineTotal);
    const int textLeft = r.left() + kCartNameLeft;
    p->setFont(cartNameFont(option.font));
    p->setPen(themeColors::onSurface(w));
    int nameTop = r.top();
    for (const QString &line : nameLines(item.name(), option.font, r.width())) {
        p->drawText(QRect(textLeft, nameTop, r.right() - textLeft, kCartNameLine), Qt::AlignLeft | Qt::AlignVCenter, line);
        nameTop += kCartNameLine;
    }
    // The total is measured first and the price gets what is left. With minus at 181 and a total
    // 60 wide, the total starts at 109 and the price may run from 52 to 101.
    const int priceRight = minus.left() - 12 - totalWidth - 8;
    p->setFont(posFont(option.font, 12));
    p->setPen(themeColors::muted(w));
    p->drawText(QRect(textLeft, minus.top(), std::max(10, priceRight - textLeft), minus.height()), Qt::AlignLeft | Qt::AlignVCenter,
                Formatters::currencyExact(item.price()) + QStringLiteral(" x ") + QString::number(item.quantity()));

    p->setFont(totalFont);
    p->setPen(themeColors::onSurface(w));
    p->drawText(QRect(minus.left() - 12 - totalWidth, minus.top(), totalWidth, minus.height()), Qt::AlignRight | Qt::AlignVCenter, lineTotal);

    // The stepper.
    const QRect stepper(minus.left(), minus.top(), plus.right() - minus.left() + 1, minus.height());
    p->setPen(QPen(themeColors::divider(w), 1));
    p->setBrush(Qt::NoBrush);
    // Half a pixel inwards puts the one-pixel outline on whole pixels, so antialiasing does not
    // blur it.
    p->drawRoundedRect(QRectF(stepper).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const qreal dpr = p->device()->devicePixelRatioF();
    p->drawPixmap(minus.adjusted(5, 5, -5, -5), ui::Icons::pixmap(ui::Icon::remove, themeColors::onSurface(w), 16, dpr));
    p->drawPixmap(plus.adjusted(5, 5, -5, -5), ui::Icons::pixmap(ui::Icon::add, themeColors::onSurface(w), 16, dpr));
    p->setFont(posFont(option.font, 13, QFont::Bold));
    p->setPen(themeColors::onSurface(w));
    p->drawText(QRect(minus.right(), minus.top(), plus.left() - minus.right(), minus.height()), Qt::AlignCenter,
                QString::number(item.quantity()));
    if (m_showRemove)
        p->drawPixmap(remove.adjusted(4, 4, -4, -4), ui::Icons::pixmap(ui::Icon::close, kPosRed, 16, dpr));
    // Undoes the swipe's shift as well as pens and fonts, which would otherwise carry over to the
    // next line painted.
    p->restore();
}

bool CartLineDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    // A release ends a tap; the second press of a quick double tap comes as a double-click
    // (whose release the view keeps to itself), and counts as a tap of its own.
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // The id is copied before the cart is touched, since the change can reload the model and move
    // rows under `index`.
    const QString id = index.data(CartLinesModel::ProductIdRole).toString();
    switch (hitAt(option.rect, mouse->position().toPoint(), m_showRemove)) {
    case Hit::minus: m_cart.decrementQuantity(id); return true;
    case Hit::plus: m_cart.incrementQuantity(id); return true;
    case Hit::remove: m_cart.removeItem(id); return true;
    case Hit::none: break;
    }
    return false;
}

// Hit::none stands for the number between the buttons here, which is why it gives the quantity.
QString CartLineDelegate::controlLabel(Hit hit, const CartItem &line)
{
    switch (hit) {
    case Hit::minus: return QStringLiteral("Decrease quantity of ") + line.name();
    case Hit::plus: return QStringLiteral("Increase quantity of ") + line.name();
    case Hit::remove: return QStringLiteral("Remove ") + line.name();
    case Hit::none: break;
    }
    return QStringLiteral("Quantity: ") + QString::number(line.quantity());
}

bool CartLineDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    const auto *model = qobject_cast<const CartLinesModel *>(index.model());
    if (!model || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const CartItem &item = model->line(index.row());
    const Hit hit = hitAt(option.rect, event->pos(), m_showRemove);
    const QRect minus = controlRect(option.rect, Hit::minus, m_showRemove);
    const QRect plus = controlRect(option.rect, Hit::plus, m_showRemove);
    // The quantity is no Hit of its own, so its box is worked out as in paint() and tested
    // separately; elsewhere on the line the default help applies.
    const QRect quantity(minus.right(), minus.top(), plus.left() - minus.right(), minus.height());
    if (hit == Hit::none && !quantity.contains(event->pos()))
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QToolTip::showText(event->globalPos(), ui::plainToolTip(controlLabel(hit, item)), view);
    return true;
}


// A positive offset becomes 0, so lines move only to the left; an empty id with 0 ends the swipe.
// Nothing is repainted here: the caller updates the viewport.
void CartLineDelegate::setSwipe(const QString &productId, int offset)
{
    m_swipingId = productId;
    m_swipeOffset = std::min(0, offset);
}

CartLineSwipe::CartLineSwipe(QListView *view, CartLineDelegate *delegate, CartNotifier &cart)
    : QObject(view), m_view(view), m_delegate(delegate), m_cart(cart)
{
    // The filter sits on the viewport because that is the widget which receives an item view's
    // mouse events.
    view->viewport()->installEventFilter(this);
}

bool CartLineSwipe::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    // The press is only noted and still goes on to the view. One that lands on no line leaves the
    // id empty, which turns off swiping until the next press.
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_view->indexAt(mouse->position().toPoint());
        m_productId = index.isValid() ? index.data(CartLinesModel::ProductIdRole).toString() : QString();
        m_pressX = mouse->position().toPoint().x();
        m_offset = 0;
        break;
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_productId.isEmpty() || !(mouse->buttons() & Qt::LeftButton))
            break;
        // Measured from the press: pressed at 200 and now at 150 gives -50, while any move to the
        // right gives 0.
        m_offset = std::min(0, mouse->position().toPoint().x() - m_pressX);
        m_delegate->setSwipe(m_productId, m_offset);
        m_view->viewport()->update();
        // Past a few pixels it is a swipe, not a click on the line's buttons.
        return m_offset < -8;
    }
    case QEvent::MouseButtonRelease: {
        const QString id = std::exchange(m_productId, QString());
        // More than a third of the width is needed: in a viewport 300 wide, an offset of -101
        // removes the line and -100 lets it spring back.
        const bool removed = !id.isEmpty() && -m_offset > m_view->viewport()->width() / 3;
        // Read before the offset is cleared below. A release within 8 pixels is passed on, and the
        // delegate takes it as a tap.
        const bool swiped = m_offset < -8;
        m_offset = 0;
        m_delegate->setSwipe({}, 0);
        m_view->viewport()->update();
        // The removal comes last, after the swipe state is cleared, so the reload it sets off
        // finds no line still shifted.
        if (removed)
            m_cart.removeItem(id);
        return swiped;
    }
    default: break;
    }
    return false;
}

} // namespace tolvex
