/*
 * Shows one set of users in two forms, a table and a card list, both fed by the same model.
 * setUsers replaces the whole set and resets the views attached to it; the delegates then read
 * names, initials and activity through the model's own roles while painting. A click goes the
 * other way: the view reads the user's id from the clicked index and emits userOpened.
 */
#include "features/super_admin/widgets/admin_users_view.h"

#include "core/design/app_colors.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "platform/ui/icons.h"
#include "shared/widgets/theme_colors.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace tolvex::adminUi {

namespace usersView {

// Leaves its own font, pen and brush on the painter. Both delegates call it between save() and
// restore() and set their own font and pen before they draw more text.
void paintAvatar(QPainter *painter, const QRectF &circle, const QString &letter, const QColor &fill, const QColor &ink,
                 int fontSize)
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawEllipse(circle);
    QFont font = painter->font();
    font.setPixelSize(fontSize);
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(ink);
    painter->drawText(circle, Qt::AlignCenter, letter);
}

// The page's text at 60 %, as deep as it needs to read on the list's cards.
QColor dim(const QWidget *widget)
{
    return themeColors::readable(widget, themeColors::blended(themeColors::withAlpha(themeColors::onSurface(widget), 0.6), themeColors::card(widget)));
}

// The table's first column: the avatar, then the shop name over the owner name.
class ShopCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the whole cell itself and does not call the base class, so what should appear in this
    // column has to be painted here.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect.adjusted(8, 0, -8, 0);
        // A 32-pixel circle, centred by starting 16 above the row's middle.
        const QRectF circle(r.left(), r.center().y() - 16, 32, 32);
        const QColor tint = themeColors::withAlpha(AppColors::primary, 0.15);
        paintAvatar(painter, circle, index.data(AdminUsersModel::InitialRole).toString(), tint,
                    themeColors::readableOnTint(option.widget, AppColors::primary, tint), 13);
        // 44 is the 32-pixel avatar plus a 12-pixel gap.
        const QRect text(r.left() + 44, r.top() + 4, r.width() - 44, r.height() - 8);
        QFont font = option.font;
        font.setPixelSize(14);
        font.setWeight(QFont::Medium);
        painter->setFont(font);
        painter->setPen(themeColors::onSurface(option.widget));
        const QFontMetrics nameMetrics(font);
        // The text area is split at half its height: the shop name sits on the bottom of the upper
        // half and the owner on the top of the lower half, so the pair stays centred in the row.
        // In a 56-pixel row the area is 48 high and each half 24.
        painter->drawText(text.adjusted(0, 0, 0, -text.height() / 2), Qt::AlignLeft | Qt::AlignBottom,
                          nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        font.setPixelSize(12);
        font.setWeight(QFont::Normal);
        painter->setFont(font);
        painter->setPen(dim(option.widget));
        painter->drawText(text.adjusted(0, text.height() / 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          QFontMetrics(font).elidedText(index.data(AdminUsersModel::OwnerRole).toString(), Qt::ElideRight, text.width()));
        painter->restore();
    }
};

// A card of the narrow list: the avatar, the shop name over the e-mail address, and the dot
// above the last-activity text.
class UserCardDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The same size for each row, which the card list's setUniformItemSizes relies on. Of the 76
    // pixels the card gets 68, as paint takes 4 off each side.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return QSize(200, 76); }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(option.rect).adjusted(4, 4, -4, -4);
        painter->setPen(QPen(QColor(0, 0, 0, 20)));
        const QColor base = themeColors::card(option.widget);
        // darker(103) lowers the brightness by about 3 %, a slight hover shade.
        painter->setBrush(option.state & QStyle::State_MouseOver ? base.darker(103) : base);
        painter->drawRoundedRect(card, 12, 12);
        const QRectF circle(card.left() + 16, card.center().y() - 20, 40, 40);
        paintAvatar(painter, circle, index.data(AdminUsersModel::InitialRole).toString(), themeColors::fillForWhite(AppColors::primary),
                    Qt::white, 16);

        const bool today = index.data(AdminUsersModel::ActiveTodayRole).toBool();
        const QString ago = index.data(AdminUsersModel::LastActiveRole).toString();
        QFont small = option.font;
        small.setPixelSize(10);
        const int agoWidth = QFontMetrics(small).horizontalAdvance(ago);
        // The column is as wide as the "last active" text but no narrower than the 12-pixel dot;
        // the extra 16 is the margin to the card's right edge. A 50-pixel text gives 66, so the
        // column starts 66 before the edge and is 50 wide.
        const qreal trailingWidth = qMax(agoWidth, 12) + 16;
        const QRectF trailing(card.right() - trailingWidth, card.top(), trailingWidth - 16, card.height());
        painter->setPen(Qt::NoPen);
        painter->setBrush(today ? colors::green() : colors::grey());
        // The dot ends 2 above the middle and the text below starts 2 under it, which leaves 4
        // pixels between them.
        painter->drawEllipse(QRectF(trailing.center().x() - 6, trailing.center().y() - 14, 12, 12));
        painter->setFont(small);
        painter->setPen(dim(option.widget));
        painter->drawText(QRectF(trailing.left(), trailing.center().y() + 2, trailing.width(), 14), Qt::AlignCenter, ago);

        // Starts 16 after the avatar and ends 8 before the trailing column, hence the 24. The
        // trailing column is measured first because this width depends on it; longer names and
        // addresses are elided.
        const QRectF text(circle.right() + 16, card.top() + 10, trailing.left() - circle.right() - 24, card.height() - 20);
        QFont font = option.font;
        font.setPixelSize(15);
        painter->setFont(font);
        painter->setPen(themeColors::onSurface(option.widget));
        painter->drawText(text.adjusted(0, 0, 0, -text.height() / 2), Qt::AlignLeft | Qt::AlignBottom,
                          QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, int(text.width())));
        font.setPixelSize(13);
        painter->setFont(font);
        painter->setPen(dim(option.widget));
        painter->drawText(text.adjusted(0, text.height() / 2 + 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          QFontMetrics(font).elidedText(index.data(AdminUsersModel::EmailRole).toString(), Qt::ElideRight,
                                                        int(text.width())));
        painter->restore();
    }
};

} // namespace usersView

AdminUsersModel::AdminUsersModel(QObject *parent) : QAbstractTableModel(parent) {}

// The users may change only between begin and end of the reset: it tells attached views to drop
// their indexes, which would otherwise point at rows of the old list. Persistent indexes do not
// survive it either.
void AdminUsersModel::setUsers(std::vector<AdminUser> users)
{
    beginResetModel();
    m_users = std::move(users);
    endResetModel();
}

// The rows have no children, so a valid parent must answer 0, as Qt expects of a table model.
int AdminUsersModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_users.size()); }
int AdminUsersModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant AdminUsersModel::data(const QModelIndex &index, int role) const
{
    // An index kept from before a shorter list was set may lie past the end; it gets an empty
    // answer instead of reading outside the vector.
    if (!index.isValid() || index.row() >= int(m_users.size()))
        return {};
    const AdminUser &user = m_users[std::size_t(index.row())];
    // These roles answer the same in whichever column they are asked. That lets the card list show
    // the address although it displays only the shop column, and lets a click on the actions
    // column fetch the user's id.
    switch (role) {
    case UserIdRole: return user.id;
    case OwnerRole: return user.ownerName;
    case InitialRole: return user.initial();
    case ActiveTodayRole: return user.activity.isActiveToday();
    case EmailRole: return user.email;
    case LastActiveRole: return user.activity.lastActiveAgo();
    default: break;
    }
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        switch (column) {
        case ShopColumn: return user.shopName;
        case EmailColumn: return user.email;
        case LastActiveColumn: return user.activity.lastActiveAgo();
        default: return {};
        }
    }
    // Only a user active today gets a font here; for the others the view keeps its own.
    if (column == LastActiveColumn && role == Qt::FontRole && user.activity.isActiveToday()) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (column == LastActiveColumn && role == Qt::ForegroundRole)
        // Green for today, else the page's muted text: each as deep as the table's rows need.
        return user.activity.isActiveToday() ? QVariant(themeColors::readable(nullptr, colors::green())) : QVariant(colors::captionGrey());
    if (column == ActionsColumn && role == Qt::DecorationRole)
        return ui::Icons::icon(ui::Icon::visibility, AppColors::primary);
    if (column == ActionsColumn && role == Qt::ToolTipRole)
        return QStringLiteral("View details");
    return {};
}

QVariant AdminUsersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Other roles stay empty, so the header's alignment comes from the view's default alignment.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ShopColumn: return QStringLiteral("Shop Name");
    case EmailColumn: return QStringLiteral("Email");
    case LastActiveColumn: return QStringLiteral("Last Active");
    case ActionsColumn: return QStringLiteral("Actions");
    default: return {};
    }
}

AdminUsersTable::AdminUsersTable(AdminUsersModel *model, QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("usersTable"));
    setModel(model);
    // The view does not take ownership of a delegate; the parent given here is what deletes it.
    // The model is not owned either and stays the caller's to keep alive.
    setItemDelegateForColumn(AdminUsersModel::ShopColumn, new usersView::ShopCellDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setShowGrid(false);
    setAlternatingRowColors(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(56);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setMinimumSectionSize(80);
    // Widths can be set only for sections that exist, so this has to follow setModel. The model
    // reports its four columns even without users, so an empty table gets its widths too. The
    // first three take 280 + 280 + 140 = 700 pixels and the last one stretches over the rest.
    horizontalHeader()->resizeSection(AdminUsersModel::ShopColumn, 280);
    horizontalHeader()->resizeSection(AdminUsersModel::EmailColumn, 280);
    horizontalHeader()->resizeSection(AdminUsersModel::LastActiveColumn, 140);
    horizontalHeader()->setStretchLastSection(true);
    setStyleSheet(QStringLiteral("QTableView { border: none; background: transparent; }"
                                 "QTableView::item { border-bottom: 1px solid rgba(0,0,0,0.06); padding-left: 8px; }"
                                 "QHeaderView::section { font-weight: 600; border: none; "
                                 "border-bottom: 1px solid rgba(0,0,0,0.12); padding: 8px; background: transparent; }"));
    connect(this, &QTableView::clicked, this, [this](const QModelIndex &index) {
        // clicked comes for each cell, but only the eye's column opens a user.
        if (index.column() == AdminUsersModel::ActionsColumn)
            Q_EMIT userOpened(index.data(AdminUsersModel::UserIdRole).toString());
    });
}

AdminUsersCardList::AdminUsersCardList(AdminUsersModel *model, QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("usersCardList"));
    setModel(model);
    // The delegate's display text comes from this column, so each card is headed by the shop name.
    setModelColumn(AdminUsersModel::ShopColumn);
    setItemDelegate(new usersView::UserCardDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The list measures one row and uses that size for the rest, which holds while the card
    // delegate's size hint is constant.
    setUniformItemSizes(true);
    // No style sheet: it would replace the theme's palette that the cards are painted from.
    setFrameShape(QFrame::NoFrame);
    // The gaps between the cards show what lies behind the list.
    viewport()->setAutoFillBackground(false);
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        Q_EMIT userOpened(index.data(AdminUsersModel::UserIdRole).toString());
    });
}

} // namespace tolvex::adminUi
