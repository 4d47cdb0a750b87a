/*
 * Loads the shops' profiles as the dialog opens, sorts them and keeps the whole list, from which
 * each search copies the matching users into the list model. The ticks live apart from the rows,
 * as ids in the dialog's own string list, which the model reads and edits through a pointer, so
 * they outlast a change of search. A change to that list has to end in the model's
 * selectionChanged signal, which refreshes the count and the confirm button. Loading is a
 * coroutine that may outlive the dialog, so it looks for the dialog again after waiting.
 */
#include "features/super_admin/widgets/user_picker_dialog.h"

#include "core/design/app_colors.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/read_failure.h"
#include "platform/async/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/theme_colors.h"

#include <QCollator>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tolvex {

namespace userPicker {

QString field(const docdb::Map &user, const char *key)
{
    // Anything that is not text reads as empty, so callers need only test for emptiness.
    const docdb::Value value = user.value(QString::fromLatin1(key));
    return value.isString() ? value.toString() : QString();
}

QString displayName(const docdb::Map &user)
{
    const QString owner = field(user, "ownerName");
    const QString shop = field(user, "shopName");
    // The isolating marks are added only where two names are joined; a name standing alone is
    // returned bare.
    if (!owner.isEmpty() && !shop.isEmpty())
        return ui::isolated(owner) + QStringLiteral(" (") + ui::isolated(shop) + QLatin1Char(')');
    if (!owner.isEmpty() || !shop.isEmpty())
        return owner.isEmpty() ? shop : owner;
    const QString email = field(user, "email");
    return email.isEmpty() ? QStringLiteral("Unknown") : email;
}

void sortByShopName(std::vector<docdb::Map> &users)
{
    QCollator collator(QLocale(QLocale::English, QLocale::India));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode puts "Shop 2" before "Shop 10"; the stable sort below leaves complete ties in
    // the order they came in.
    collator.setNumericMode(true);
    // Accounts without a shop name after the shops, by the name the row shows.
    std::stable_sort(users.begin(), users.end(), [&collator](const docdb::Map &a, const docdb::Map &b) {
        const QString shopA = field(a, "shopName");
        const QString shopB = field(b, "shopName");
        // When just one of the two has no shop name, a goes first exactly if b is the one without.
        // Two empty names compare equal below and fall through to the display name.
        if (shopA.isEmpty() != shopB.isEmpty())
            return shopB.isEmpty();
        const int byShop = collator.compare(shopA, shopB);
        return byShop != 0 ? byShop < 0 : collator.compare(displayName(a), displayName(b)) < 0;
    });
}

bool matches(const docdb::Map &user, const QString &lowerText)
{
    for (const char *key : {"ownerName", "email", "shopName"}) {
        // Only the stored field is lower-cased here, so a search text that still holds a capital
        // could not match.
        if (field(user, key).toLower().contains(lowerText))
            return true;
    }
    return false;
}

// Indexes into the dialog's stacked widget, so the order has to be the one in which the
// constructor adds the pages.
enum Page { kUsersLoading, kUsersEmpty, kUsersList, kUsersFailed };

} // namespace userPicker

void UserPickerModel::setUsers(std::vector<docdb::Map> users)
{
    // A reset drops the view's rows but not the ticks: those are looked up by id in m_selected
    // whenever a row is read.
    beginResetModel();
    m_users = std::move(users);
    endResetModel();
}

int UserPickerModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_users.size()); }

QVariant UserPickerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const docdb::Map &user = m_users[std::size_t(index.row())];
    const QString id = userPicker::field(user, "id");
    switch (role) {
    case Qt::DisplayRole: return userPicker::displayName(user);
    case IdRole: return id;
    case EmailRole: return userPicker::field(user, "email");
    case InitialRole: {
        // Taken from the owner's name alone, not from the name the row shows; where that yields
        // nothing, a question mark stands in.
        const QString initial = ui::initialOf(userPicker::field(user, "ownerName"));
        return initial.isEmpty() ? QStringLiteral("?") : initial;
    }
    case Qt::CheckStateRole: return m_selected->contains(id) ? Qt::Checked : Qt::Unchecked;
    default: return {};
    }
}

bool UserPickerModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole)
        return false;
    const QString id = index.data(IdRole).toString();
    if (value.value<Qt::CheckState>() == Qt::Checked) {
        // An id is held once, or the count would be too high; appending keeps the order of
        // ticking.
        if (!m_selected->contains(id))
            m_selected->append(id);
    } else {
        m_selected->removeAll(id);
    }
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    Q_EMIT selectionChanged();
    return true;
}

Qt::ItemFlags UserPickerModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
}

void UserPickerModel::refreshChecks()
{
    // With no rows there is no index to report, as rowCount() - 1 would be -1. The signal below
    // goes out all the same, so "Clear All" updates the count even when a search shows nobody.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    Q_EMIT selectionChanged();
}

namespace {

// The height of a line of `text` as drawn: a mark that isolates a shop's name falls back to a
// font taller than the line's own.
int lineHeight(const QString &text, const QFont &font)
{
    // The layout takes in the fallback fonts, which the height of the font alone does not. The
    // line gets far more width than a row has, so the text stays on one line; without a valid line
    // the font's height decides.
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(100000);
    layout.endLayout();
    return std::max(QFontMetrics(font).height(), line.isValid() ? int(std::ceil(line.height())) : 0);
}

} // namespace

QSize UserPickerDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const { return QSize(300, 56); }

void UserPickerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The view hands the same painter to row after row, so the pen, brush and fonts set here must
    // be undone by the restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect.adjusted(4, 0, -4, 0);
    if (option.state & QStyle::State_MouseOver) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, 10));
        painter->drawRoundedRect(row, 8, 8);
    }
    // A round initial, the name over the e-mail, the tick at the end.
    const QRect avatar(row.left() + 8, row.center().y() - 18, 36, 36);
    QColor tint = AppColors::primary;
    tint.setAlpha(40);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawEllipse(avatar);
    QFont initialFont = option.font;
    initialFont.setPixelSize(15);
    initialFont.setWeight(QFont::Bold);
    painter->setFont(initialFont);
    painter->setPen(themeColors::readableOnTint(option.widget, AppColors::primary, tint));
    painter->drawText(avatar, Qt::AlignCenter, index.data(UserPickerModel::InitialRole).toString());

    // The theme's check box, drawn here: a row is no widget for the style sheet to style.
    const QRect check(row.right() - 28, row.center().y() - 9, 18, 18);
    const bool ticked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    // As the theme's: an outline in the secondary text colour, filled with the primary once ticked.
    painter->setBrush(ticked ? AppColors::primary : QColor(Qt::transparent));
    painter->setPen(QPen(ticked ? AppColors::primary : themeColors::muted(option.widget), 2));
    painter->drawRoundedRect(QRectF(check).adjusted(1, 1, -1, -1), 3, 3);
    // The 18 wide box less 2 on each side leaves 14, the size asked of the icon.
    if (ticked)
        painter->drawPixmap(check.adjusted(2, 2, -2, -2), ui::Icons::pixmap(ui::Icon::check, Qt::white, 14, painter->device()->devicePixelRatioF()));

    const int textLeft = avatar.right() + 12;
    // In a 500 wide item at x = 0 the avatar ends at 47 and the box starts at 467, so the text
    // starts at 59 and gets 467 - 12 - 59 = 396.
    const int textWidth = check.left() - 12 - textLeft;
    QFont nameFont = option.font;
    nameFont.setPixelSize(14);
    QFont emailFont = option.font;
    emailFont.setPixelSize(12);
    const QString name = QFontMetrics(nameFont).elidedText(index.data().toString(), Qt::ElideRight, textWidth);
    const QString email = QFontMetrics(emailFont).elidedText(index.data(UserPickerModel::EmailRole).toString(), Qt::ElideRight, textWidth);
    // Measured after eliding, on the text that is drawn. The two heights are then centred as one
    // block: 18 and 16 start (18 + 16) / 2 = 17 above the row's centre.
    const int nameHeight = lineHeight(name, nameFont);
    const int emailHeight = lineHeight(email, emailFont);
    const int top = row.center().y() - (nameHeight + emailHeight) / 2;
    painter->setFont(nameFont);
    painter->setPen(option.palette.text().color());
    painter->drawText(QRect(textLeft, top, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
    painter->setFont(emailFont);
    painter->setPen(themeColors::readable(option.widget, QColor(0x75, 0x75, 0x75)));
    painter->drawText(QRect(textLeft, top + nameHeight, textWidth, emailHeight), Qt::AlignLeft | Qt::AlignVCenter, email);
    painter->restore();
}

// The ids passed in start out ticked. One that is not among the loaded users has no row, yet stays
// in the list and in the count until "Clear All".
UserPickerDialog::UserPickerDialog(QWidget *context, QStringList selected)
    : ui::ModalDialog(context, [] {
          ui::DialogOptions options;
          options.maxWidth = 548; // 500 of content within the panel's margins
          return options;
      }()),
      m_selected(std::move(selected))
{
    setObjectName(QStringLiteral("userPickerDialog"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);

    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::peopleOutline, AppColors::primary, 22, devicePixelRatioF()));
    auto *title = new QLabel(QStringLiteral("Select Users"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("pickerCount"));
    m_count->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(themeColors::css(themeColors::readable(m_count, QColor(0x75, 0x75, 0x75)))));
    titleRow->addWidget(icon);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titleRow->addWidget(m_count);
    layout->addLayout(titleRow);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("pickerSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search by name, email, or shop..."));
    m_search->addAction(ui::Icons::icon(ui::Icon::search, QColor(0x75, 0x75, 0x75)), QLineEdit::LeadingPosition);
    layout->addWidget(m_search);
    // A named child, so that a test can follow the pause (and end it) rather than sleep through it.
    m_searchTimer.setParent(this);
    // As a member the timer is destroyed before QObject deletes the dialog's children, and it
    // leaves their list then, so having a parent does not delete it twice.
    m_searchTimer.setObjectName(QStringLiteral("pickerSearchPause"));
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(kSearchDelayMs);
    connect(m_search, &QLineEdit::textChanged, this, [this] { m_searchTimer.start(); }); // restarts on every keystroke
    connect(&m_searchTimer, &QTimer::timeout, this, &UserPickerDialog::filter);

    auto *bulk = new QHBoxLayout;
    auto *selectAll = new QPushButton(QStringLiteral("Select All"));
    selectAll->setObjectName(QStringLiteral("pickerSelectAll"));
    selectAll->setProperty("variant", QStringLiteral("text"));
    auto *clearAll = new QPushButton(QStringLiteral("Clear All"));
    clearAll->setObjectName(QStringLiteral("pickerClearAll"));
    clearAll->setProperty("variant", QStringLiteral("text"));
    bulk->addWidget(selectAll);
    bulk->addWidget(clearAll);
    bulk->addStretch(1);
    layout->addLayout(bulk);
    auto *rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.12);"));
    layout->addWidget(rule);

    m_body = new QStackedWidget;
    // One height for all pages, so the dialog keeps its size when loading gives way to the list or
    // a message.
    m_body->setFixedHeight(300);
    m_body->addWidget(new LoadingIndicator);
    auto *empty = new QLabel(QStringLiteral("No users found"));
    empty->setObjectName(QStringLiteral("pickerEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::readable(empty, QColor(0x75, 0x75, 0x75)))));
    m_body->addWidget(empty);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("pickerList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The model works on the dialog's own list, not a copy. Code that changes m_selected directly
    // has to call refreshChecks() afterwards, or the ticks and the count go stale.
    m_model = new UserPickerModel(&m_selected, m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new UserPickerDelegate(m_list));
    const auto toggle = [this](const QModelIndex &index) {
        if (!index.isValid())
            return;
        const bool ticked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        m_model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    };
    connect(m_list, &QListView::clicked, this, toggle);
    connect(m_list, &QListView::activated, this, toggle);
    m_body->addWidget(m_list);
    m_failure = new QWidget;
    adminUi::column(m_failure);
    m_body->addWidget(m_failure);
    layout->addWidget(m_body);

    connect(selectAll, &QPushButton::clicked, this, [this] {
        // Only the users shown now: a search narrows what "Select All" takes.
        for (const docdb::Map &user : m_model->users()) {
            // An id that is ticked already keeps its place. These appends bypass setData(), so the
            // one refresh after the loop stands in for its signals.
            const QString id = userPicker::field(user, "id");
            if (!m_selected.contains(id))
                m_selected.append(id);
        }
        m_model->refreshChecks();
    });
    connect(clearAll, &QPushButton::clicked, this, [this] {
        // Unlike "Select All" this reaches past the search: ticks on users not shown go too.
        m_selected.clear();
        m_model->refreshChecks();
    });
    connect(m_model, &UserPickerModel::selectionChanged, this, &UserPickerDialog::updateCount);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("pickerCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    m_confirm = new QPushButton(ui::Icons::icon(ui::Icon::check, Qt::white), QString());
    m_confirm->setObjectName(QStringLiteral("pickerConfirm"));
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { accept(); });
    actions->addWidget(cancel);
    actions->addWidget(m_confirm);
    layout->addLayout(actions);
    // Ids passed in raise no signal, so the first count is written here, once both the label and
    // the confirm button exist.
    updateCount();

    // Comes last because the coroutine turns to m_body before its first wait, and the pages have
    // to be in place by then.
    async::fireAndForget(loadUsers(this), QStringLiteral("Load users"));
}

// Static, with a guarded pointer held by value, because the coroutine can outlive the dialog and a
// plain this would dangle. On entry self must be alive, which the constructor and the retry both
// see to.
QCoro::Task<> UserPickerDialog::loadUsers(QPointer<UserPickerDialog> self)
{
    self->m_body->setCurrentIndex(userPicker::kUsersLoading);
    std::vector<docdb::Map> users;
    std::optional<QString> failure;
    try {
        users = co_await NotificationFirestoreService::getAllUsers();
    } catch (const std::exception &error) {
        // Only noted here: whether the dialog still exists has to be checked first, after a
        // failure as after a success.
        failure = async::errorText(error);
    }
    if (!self)
        co_return; // closed meanwhile: nothing to show them in
    // The retry runs this coroutine anew from the loading page. It holds the guarded pointer too
    // and does nothing once the dialog is gone.
    if (failure) {
        // Shops that could not be read are no shops to choose from: said, with another try.
        adminUi::showInPlace(self->m_failure, adminUi::readFailureOf(QStringLiteral("The shops"), *failure, [self] {
            if (self)
                async::fireAndForget(loadUsers(self), QStringLiteral("Load users"));
        }, self->m_failure));
        // m_loaded is still false, so a search typed now returns early in filter() and cannot
        // cover the failure with an empty list.
        self->m_body->setCurrentIndex(userPicker::kUsersFailed);
        co_return;
    }
    // Sorted once, before it is kept: filter() walks the list in order, so each narrowed view is
    // sorted too.
    userPicker::sortByShopName(users);
    self->m_allUsers = std::move(users);
    // Has to be set before filter(), which would otherwise return and leave the loading page up.
    // That call also applies a search typed during the load.
    self->m_loaded = true;
    self->filter();
}

void UserPickerDialog::filter()
{
    if (!m_loaded)
        return; // the search applies once the users are there
    // Lower-cased as matches() expects, but not trimmed: a trailing space is part of the search.
    const QString text = m_search->text().toLower();
    std::vector<docdb::Map> shown;
    for (const docdb::Map &user : m_allUsers) {
        if (text.isEmpty() || userPicker::matches(user, text))
            shown.push_back(user);
    }
    // The model gets copies and m_allUsers stays whole, so a shorter search can bring users back.
    m_model->setUsers(std::move(shown));
    m_body->setCurrentIndex(m_model->rowCount() == 0 ? userPicker::kUsersEmpty : userPicker::kUsersList);
}

void UserPickerDialog::updateCount()
{
    // Counts the ticked ids the search hides as well as those on show.
    m_count->setText(QStringLiteral("%1 selected").arg(m_selected.size()));
    m_confirm->setText(QStringLiteral("Confirm (%1)").arg(m_selected.size()));
}

QHash<QString, QString> UserPickerDialog::selectedNames() const
{
    QHash<QString, QString> names;
    // Goes through all loaded users, not the rows shown, so a search left in the box costs no
    // names. A ticked id that was not loaded gets no entry, and after a failed load the result is
    // empty, so callers cannot count on a name for each id.
    for (const docdb::Map &user : m_allUsers) {
        const QString id = userPicker::field(user, "id");
        if (m_selected.contains(id))
            names.insert(id, userPicker::displayName(user));
    }
    return names;
}

} // namespace tolvex
