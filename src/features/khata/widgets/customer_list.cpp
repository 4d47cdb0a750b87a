/*
 * Turns customers and ledger entries into list rows painted by delegates. CustomerListModel keeps
 * the full list and a separate list of the positions that pass the search; CustomerCardDelegate
 * reads the customer, the sync state and the selected id straight from that model.
 * TransactionListModel simply holds entries, and TransactionRowDelegate draws them in one of three
 * styles. Each delegate casts the index's model to its own model class, so the view must be given
 * that model directly, not through a proxy.
 */
#include "features/khata/widgets/customer_list.h"

#include "core/utils/formatters.h"
#include "features/khata/widgets/khata_widgets.h"
#include "platform/ui/fonts.h"
#include "platform/ui/wrapped_text.h"
#include "core/theme/app_theme.h"
#include "shared/widgets/theme_colors.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace tolvex {

namespace customer_list_impl {
// A row is 84 + 8 = 92 pixels high. The gap belongs to the row and is left unpainted at its
// bottom, so sizeHint and the card rectangle in paint must use the same two constants.
constexpr int kCardHeight = 84;
constexpr int kCustomerListCardGap = 8;
} // namespace customer_list_impl

using namespace customer_list_impl;

// Lower-cases the names once here, so that each search step need not. m_lowerNames runs parallel
// to m_all, index for index, and has to be rebuilt before refilter reads it.
void CustomerListModel::setCustomers(std::vector<CustomerModel> customers)
{
    m_all = std::move(customers);
    m_lowerNames.clear();
    m_lowerNames.reserve(m_all.size());
    for (const auto &c : m_all)
        m_lowerNames.push_back(c.name().toLower());
    refilter();
}

// The text is compared as given, so the caller lower-cases it. An unchanged search returns early,
// which spares the view a model reset and the loss of its current index that comes with it.
void CustomerListModel::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    refilter();
}

// Rebuilds m_rows, which holds positions in m_all, in their original order. With the names apna,
// metro and retro and the search "tro", m_rows becomes {1, 2}, so row 0 is metro. An empty search
// keeps everyone. The reset calls enclose the change because any row may come, go or move.
void CustomerListModel::refilter()
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(m_all.size());
    for (std::size_t i = 0; i < m_all.size(); ++i) {
        if (m_search.isEmpty() || m_lowerNames[i].contains(m_search) || m_all[i].phone().contains(m_search))
            m_rows.push_back(int(i));
    }
    endResetModel();
}

// Sync state affects neither order nor filter, so a repaint of the rows is enough. With no rows
// there is no valid index to report, hence the test.
void CustomerListModel::setPending(QMap<QString, bool> pending)
{
    m_pending = std::move(pending);
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// The selection is kept as an id, not a row, so it survives a new search or a reloaded list. If
// that customer is filtered out, no card is highlighted.
void CustomerListModel::setSelectedId(const QString &id)
{
    m_selected = id;
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// A list has no children, so a valid parent yields 0, as Qt asks of flat models.
int CustomerListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

// The row check matters because customerAt indexes two vectors without a check of its own. The
// tool tip exists only for customers whose changes are still pending.
QVariant CustomerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CustomerModel &c = customerAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return c.name();
    case CustomerIdRole: return c.id();
    case Qt::ToolTipRole: return isPending(c.id()) ? QVariant(QStringLiteral("Not synced to cloud")) : QVariant();
    default: return {};
    }
}

// Draws back to front: card, avatar, amounts, then name and phone. The amounts are measured before
// the name and phone, because their widths decide how much room those texts get.
void CustomerCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = static_cast<const CustomerListModel *>(index.model());
    const CustomerModel &c = model->customerAt(index.row());
    const QWidget *view = option.widget;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(option.rect).adjusted(2, 0, -2, -kCustomerListCardGap);
    // The highlight follows the model's selected id, not the view's own selection state. An empty
    // id selects nobody.
    const bool selected = !model->selectedId().isEmpty() && model->selectedId() == c.id();
    // Every text in a shade that reads on the card, or on the chosen card's green tint.
    const QColor selectedTint = themeColors::withAlpha(khata::paidGreen(), 0.12);
    const auto ink = [&](const QColor &colour) {
        return selected ? themeColors::readableOnTint(view, colour, selectedTint) : themeColors::readable(view, colour);
    };
    QPainterPath shape;
    shape.addRoundedRect(card, 12, 12);
    // The tint is mostly transparent, so the opaque card colour goes under it; otherwise the
    // list's background would show through.
    if (selected) {
        painter->fillPath(shape, themeColors::card(view));
        painter->fillPath(shape, selectedTint);
        painter->setPen(QPen(khata::paidGreen(), 2));
        painter->drawPath(shape);
    } else {
        // The same shape one pixel lower in faint black, painted before the card, leaves a thin
        // shadow along the bottom edge.
        painter->fillPath(shape.translated(0, 1), themeColors::withAlpha(Qt::black, 0.05));
        painter->fillPath(shape, themeColors::card(view));
        painter->setPen(QPen(themeColors::divider(view), 1));
        painter->drawPath(shape);
    }

    // Avatar.
    const QColor colour = khata::avatarColorOf(c.name());
    const QRectF avatar(card.left() + 14, card.center().y() - 20, 40, 40);
    painter->setPen(Qt::NoPen);
    painter->setBrush(themeColors::withAlpha(colour, 0.15));
    painter->drawEllipse(avatar);
    // The initials on the avatar's tint, which lies over the card (or the chosen card's tint).
    const QColor cardGround = selected ? themeColors::blended(selectedTint, themeColors::card(view)) : themeColors::card(view);
    painter->setPen(readableShade(colour, themeColors::blended(themeColors::withAlpha(colour, 0.15), cardGround)));
    painter->setFont(ui::Fonts::sized(option.font, 15, QFont::Bold));
    painter->drawText(avatar, Qt::AlignCenter, khata::initialsOf(c.name()));

    // The amounts on the right, each line as wide as its text: the name beside the first two
    // lines and the phone beside the third keep the rest of the card.
    const qreal right = card.right() - 14;
    // The right column counts down from here: label 14 high, amount 22, a gap of 4, then the last
    // line at top + 40, 16 high. It ends 10 + 56 = 66 pixels into the 84 of the card.
    const qreal top = card.top() + 10;
    const bool due = c.balance().isPositive();
    const QFont labelFont = ui::Fonts::sized(option.font, 10, QFont::DemiBold);
    const QFont amountFont = ui::Fonts::sized(option.font, 16, QFont::Bold);
    const QFont activityFont = ui::Fonts::sized(option.font, 11);
    const QString label = QStringLiteral("DUE BALANCE");
    const QString amount = due ? Formatters::currencyExact(c.balance()) : QStringLiteral("₹0");
    const QString activity = due ? QStringLiteral("Last: ") + khata::lastActivityText(c.lastTransactionAt()) : QStringLiteral("Settled");
    // The wider of the two texts sets the column. The extra pixel keeps rounding from clipping the
    // text.
    const qreal upperWidth = std::max(QFontMetricsF(labelFont).horizontalAdvance(label), QFontMetricsF(amountFont).horizontalAdvance(amount)) + 1;
    painter->setPen(ink(themeColors::muted(view)));
    painter->setFont(labelFont);
    painter->drawText(QRectF(right - upperWidth, top, upperWidth, 14), Qt::AlignRight | Qt::AlignVCenter, label);
    painter->setPen(ink(due ? khata::debtRed() : khata::paidGreen()));
    painter->setFont(amountFont);
    painter->drawText(QRectF(right - upperWidth, top + 14, upperWidth, 22), Qt::AlignRight | Qt::AlignVCenter, amount);
    const qreal activityWidth = QFontMetricsF(activityFont).horizontalAdvance(activity) + 1;
    // Stays 0 without a badge, so the activity text then ends at the right edge.
    qreal badgeRoom = 0;
    // The badge takes the right edge and pushes the activity text left. If the word is 50 wide,
    // the badge is 60 and badgeRoom 66; an activity column of 81 then starts at right - 147 and
    // ends at right - 66, six pixels before the badge.
    if (c.isOverdueAfter()) {
        const QFont badgeFont = ui::Fonts::sized(option.font, 9, QFont::Bold);
        const qreal badgeWidth = QFontMetricsF(badgeFont).horizontalAdvance(QStringLiteral("OVERDUE")) + 10;
        const QRectF badge(right - badgeWidth, top + 40, badgeWidth, 16);
        QPainterPath pill;
        pill.addRoundedRect(badge, 4, 4);
        painter->fillPath(pill, themeColors::withAlpha(khata::debtRed(), 0.1));
        painter->setPen(themeColors::readableOnTint(view, ink(khata::debtRed()), themeColors::withAlpha(khata::debtRed(), 0.1)));
        painter->setFont(badgeFont);
        painter->drawText(badge, Qt::AlignCenter, QStringLiteral("OVERDUE"));
        badgeRoom = badgeWidth + 6;
    }
    const qreal lowerWidth = activityWidth + badgeRoom;
    painter->setPen(ink(due ? themeColors::muted(view) : khata::paidGreen()));
    painter->setFont(activityFont);
    painter->drawText(QRectF(right - lowerWidth, top + 40, activityWidth, 16), Qt::AlignRight | Qt::AlignVCenter, activity);

    // Name, sync mark and phone.
    const qreal textLeft = avatar.right() + 12;
    // What remains between the avatar and the upper amounts, less a gap of 8. The floor of 40
    // keeps the width positive on a very narrow card, where the texts may then overlap.
    const qreal textWidth = std::max<qreal>(40, right - upperWidth - 8 - textLeft);
    const QFont nameFont = ui::Fonts::sized(option.font, 15, QFont::DemiBold);
    painter->setFont(nameFont);
    painter->setPen(ink(themeColors::onSurface(view)));
    const QFontMetricsF nameMetrics(nameFont);
    // A pending customer gives up 14 pixels of name width for the dot. Its centre is 8 past the
    // text and its radius 4, so it ends at 12, inside that space.
    const bool pending = model->isPending(c.id());
    // A name too long for its line takes a second one (a shop's customers are told apart by
    // their whole names), the name and phone then set a little higher.
    const QStringList lines = ui::wrappedLines(c.name(), nameFont, int(textWidth - (pending ? 14 : 0)), 2);
    // One line gets a fixed height of 22, two lines the font's own height, so that they sit close
    // together.
    const qreal lineHeight = lines.size() > 1 ? nameMetrics.height() : 22;
    // One line sits above the card's middle, the phone below it; two lines and the phone are
    // centred together.
    const qreal nameTop = lines.size() > 1 ? card.center().y() - (2 * lineHeight + 2 + 18) / 2 : card.center().y() - 22;
    for (int line = 0; line < lines.size(); ++line)
        painter->drawText(QRectF(textLeft, nameTop + line * lineHeight, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, lines.at(line));
    // The phone follows from here. For one line the name spans -22 to 0 from the card's middle and
    // the phone 2 to 20. For two lines of height 20 the block is 60: names from -30 to 10, phone
    // from 12 to 30.
    const qreal nameBottom = nameTop + lines.size() * lineHeight;
    if (pending) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xF5, 0x9E, 0x0B));
        // Placed after the last line's text and at that line's middle, so the dot follows a
        // wrapped name down.
        painter->drawEllipse(QPointF(textLeft + nameMetrics.horizontalAdvance(lines.constLast()) + 8, nameBottom - lineHeight / 2), 4, 4);
    }
    painter->setPen(ink(themeColors::muted(view)));
    painter->setFont(ui::Fonts::sized(option.font, 12));
    // Measured against the lower line's width, not the upper one, because the phone sits beside
    // the activity text and badge.
    const QRectF phoneRect(textLeft, nameBottom + 2, std::max<qreal>(40, right - lowerWidth - 8 - textLeft), 18);
    painter->drawPixmap(QPointF(phoneRect.left(), phoneRect.top() + 2),
                        ui::Icons::pixmap(ui::Icon::phone, themeColors::muted(view), 13, painter->device()->devicePixelRatioF()));
    // The shift of 17 is the 13-pixel icon plus a gap of 4.
    painter->drawText(phoneRect.adjusted(17, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      QStringLiteral("+91 ") + Formatters::phoneShort(c.phone()));
    painter->restore();
}

QSize CustomerCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kCardHeight + kCustomerListCardGap);
}

// ---------------------------------------------------------------------------- entries

void TransactionListModel::setEntries(std::vector<TransactionModel> entries)
{
    // Entries are replaced as a whole, so the view is told to start afresh instead of being given
    // single insertions and removals.
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int TransactionListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

// Gives only the entry's id as text. What the user reads is painted by TransactionRowDelegate,
// which fetches the entry through entryAt.
QVariant TransactionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_entries[std::size_t(index.row())].id();
    return {};
}

// The panel uses its own wording and treats whatever is not a purchase as a payment; the detail
// styles take the name from the type itself.
QString TransactionRowDelegate::title(const TransactionModel &entry, Style style)
{
    const bool purchase = entry.type() == TransactionType::purchase;
    if (style == Style::panel)
        return purchase ? QStringLiteral("Purchase (Credit)") : QStringLiteral("Payment Received");
    return entry.type().displayName();
}

// The detail styles show the time here, while the panel paints it under the amount and so has this
// line free for the note. Without a note, a fixed text for the kind of entry stands in.
QString TransactionRowDelegate::subtitle(const TransactionModel &entry, Style style)
{
    if (style != Style::panel)
        return Formatters::dateTime(entry.createdAt());
    if (entry.note())
        return *entry.note();
    return entry.type() == TransactionType::purchase ? QStringLiteral("Credit given") : QStringLiteral("cash");
}

// The sign comes from the entry's type, not from the stored amount: plus raises the debt, minus
// lowers it. Only the panel puts a space after the sign.
QString TransactionRowDelegate::amount(const TransactionModel &entry, Style style)
{
    const bool purchase = entry.type() == TransactionType::purchase;
    return (purchase ? QStringLiteral("+") : QStringLiteral("-")) + (style == Style::panel ? QStringLiteral(" ") : QString()) +
           Formatters::currencyExact(entry.amount());
}

// Everything is placed from the row's vertical centre, so the same code serves the 56 and 64 pixel
// heights. The amount is measured first, and the title and subtitle get what is left beside it.
void TransactionRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = static_cast<const TransactionListModel *>(index.model());
    const TransactionModel &entry = model->entryAt(index.row());
    const QWidget *view = option.widget;
    const bool purchase = entry.type() == TransactionType::purchase;
    const QColor colour = purchase ? khata::debtRed() : khata::paidGreen();
    const bool dense = m_style == Style::detailDense;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(option.rect).adjusted(12, 0, -12, 0);
    const qreal iconBox = m_style == Style::panel ? 32 : (dense ? 36 : 40);
    const QRectF box(row.left(), row.center().y() - iconBox / 2, iconBox, iconBox);
    painter->setPen(Qt::NoPen);
    painter->setBrush(themeColors::withAlpha(colour, 0.1));
    if (m_style == Style::panel)
        painter->drawRoundedRect(box, 8, 8);
    else
        painter->drawEllipse(box);
    const ui::Icon icon = m_style == Style::panel ? (purchase ? ui::Icon::add : ui::Icon::remove)
                                                  : (purchase ? ui::Icon::shoppingCart : ui::Icon::payments);
    const int iconSize = m_style == Style::panel ? 18 : (dense ? 16 : 20);
    painter->drawPixmap(QPointF(box.center().x() - iconSize / 2.0, box.center().y() - iconSize / 2.0),
                        ui::Icons::pixmap(icon, colour, iconSize, painter->device()->devicePixelRatioF()));

    const QFont amountFont = ui::Fonts::sized(option.font, 14, QFont::Bold);
    const QString amountText = amount(entry, m_style);
    // The extra 4 pixels keep the amount from touching its rectangle's edge or being clipped by
    // rounding.
    const qreal amountWidth = QFontMetricsF(amountFont).horizontalAdvance(amountText) + 4;
    const qreal textLeft = box.right() + 12;
    const qreal textWidth = std::max<qreal>(40, row.right() - amountWidth - 12 - textLeft);
    painter->setPen(themeColors::onSurface(view));
    painter->setFont(ui::Fonts::sized(option.font, 14, QFont::DemiBold));
    painter->drawText(QRectF(textLeft, row.center().y() - 19, textWidth, 19), Qt::AlignLeft | Qt::AlignVCenter,
                      title(entry, m_style));
    painter->setPen(themeColors::muted(view));
    const QFont small = ui::Fonts::sized(option.font, dense ? 11 : 12);
    painter->setFont(small);
    painter->drawText(QRectF(textLeft, row.center().y() + 1, textWidth, 17), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(small).elidedText(subtitle(entry, m_style), Qt::ElideRight, textWidth));
    painter->setPen(themeColors::readable(view, colour));
    painter->setFont(amountFont);
    // In the panel the amount shares the title's line and the time goes below it. In the detail
    // styles the subtitle already holds the time, so the amount is centred over the full row
    // height.
    if (m_style == Style::panel) {
        painter->drawText(QRectF(row.right() - amountWidth, row.center().y() - 19, amountWidth, 19),
                          Qt::AlignRight | Qt::AlignVCenter, amountText);
        painter->setPen(themeColors::muted(view));
        painter->setFont(ui::Fonts::sized(option.font, 11));
        // The fixed English locale keeps month names and AM/PM the same whatever the system
        // language is.
        const QString when = QLocale(QLocale::English).toString(entry.createdAt().toLocalDateTime(), QStringLiteral("MMM dd, hh:mm AP"));
        painter->drawText(QRectF(row.right() - 140, row.center().y() + 1, 140, 17), Qt::AlignRight | Qt::AlignVCenter, when);
    } else {
        painter->drawText(QRectF(row.right() - amountWidth, row.top(), amountWidth, row.height()),
                          Qt::AlignRight | Qt::AlignVCenter, amountText);
    }
    painter->setPen(QPen(themeColors::divider(view), 1));
    painter->drawLine(QPointF(row.left(), option.rect.bottom()), QPointF(row.right(), option.rect.bottom()));
    painter->restore();
}

// The height depends on the style alone, never on the entry, which is what lets a view treat the
// rows as uniform.
QSize TransactionRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // As wide as the view gives: a width of its own, taken before the vertical scroll bar came
    // in, would outlast it and scroll the rows sideways.
    return QSize(1, m_style == Style::detailDense ? 56 : 64);
}

} // namespace tolvex
