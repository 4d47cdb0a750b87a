/*
 * Draws one user's profile and last activity from a provider made for that user id. The
 * constructor builds a fixed title bar and an empty body, connects to the provider, asks it to
 * load and draws the state it is in. From then on showUser empties and refills the body whenever
 * the provider reports a change or the window crosses the width boundary. Each pass shows exactly
 * one of a loading box, a failure page, a "not found" text or the two cards, so the body is the
 * one widget the class keeps a pointer to.
 */
#include "features/super_admin/screens/user_detail_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/responsive_helper.h"
#include "features/super_admin/providers/admin_providers.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/admin_user_widgets.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/read_failure.h"
#include "platform/state/app_scope.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvex {

namespace userDetail {

// Compared with >=, so a screen 600 wide still gets the narrow layout and 601 is the first wide
// one.
constexpr int kWideFrom = 601;

// The label takes all the width the icon leaves and wraps inside it, so a long address grows
// downwards instead of widening the card. The row's name tells the rows apart, as the labels
// inside all share one name.
QWidget *infoRow(ui::Icon icon, const QString &text, const char *name, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QLatin1String(name));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(10);
    layout->addWidget(adminUi::iconLabel(icon, adminUi::dimmed(parent), 18, row));
    QLabel *label = adminUi::text(text, 14, false, QColor(), row);
    label->setObjectName(QStringLiteral("infoText"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label, 1);
    return row;
}

// The stretch between label and value pushes the value to the right edge, so the values of all
// rows line up whatever the length of their labels.
QWidget *activityRow(const QString &label, const QString &value, const QColor &dot, const char *name, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QLatin1String(name));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(10);
    auto *marker = new QLabel(row);
    marker->setObjectName(QStringLiteral("activityDot"));
    // The colour is kept as a property too, so it can be read back from the dot without taking the
    // style sheet apart.
    marker->setProperty("dotColor", dot);
    marker->setFixedSize(10, 10);
    // A radius of 5 is half the fixed side of 10, which turns the square label into a round dot.
    marker->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(dot.name()));
    layout->addWidget(marker);
    layout->addWidget(adminUi::text(label, 14, false, adminUi::dimmed(parent), row));
    layout->addStretch(1);
    QLabel *shown = adminUi::text(value, 14, false, QColor(), row);
    shown->setObjectName(QStringLiteral("activityValue"));
    // A widget's font can only be read or replaced as a whole, so a copy is changed and set back;
    // all but the weight stays as text() chose it.
    QFont font = shown->font();
    font.setWeight(QFont::Medium);
    shown->setFont(font);
    layout->addWidget(shown);
    return row;
}

} // namespace userDetail

// The provider is held by reference and has to outlive the screen. The navigator is accepted but
// not kept, since nothing on this page leads elsewhere.
UserDetailScreen::UserDetailScreen(state::AppScope &scope, Navigator &, QString userId, QWidget *parent)
    : QWidget(parent), m_provider(adminConsoleProviders(scope).userDetail(userId))
{
    setObjectName(QStringLiteral("userDetailScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // No back arrow: the console's pages are gone to, not pushed; the menu button reaches the
    // drawer on narrow windows.
    layout->addWidget(adminPageBar(QStringLiteral("User Details"), this));
    // showUser fetches the body's layout without a null check, so column() has to give it one
    // before the first draw.
    m_body = new QWidget(this);
    adminUi::column(m_body);
    layout->addWidget(m_body, 1);
    // Connected before the load is asked for, so a change reported during ensureLoaded is not
    // missed. The direct showUser below covers the other case, a value that is already there and
    // causes no signal.
    connect(&m_provider, &state::ProviderBase::changed, this, &UserDetailScreen::showUser);
    // Set before the first showUser, which picks the layout by it.
    m_wide = ResponsiveHelper::screenWidth(this) >= userDetail::kWideFrom;
    m_provider.ensureLoaded();
    showUser();
}

void UserDetailScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = ResponsiveHelper::screenWidth(this) >= userDetail::kWideFrom;
    // Rebuilding is limited to a crossing of the boundary: going from 700 to 650 does nothing,
    // going from 650 to 600 redraws. A redraw makes a new scroll area, so the scroll position
    // starts at the top again.
    if (wide != m_wide) {
        m_wide = wide;
        showUser();
    }
}

// The order of the checks matters: the value is looked at only once loading and failure are ruled
// out.
void UserDetailScreen::showUser()
{
    adminUi::clearLayout(m_body);
    QLayout *layout = m_body->layout();
    const auto &value = m_provider.value();
    const auto centred = [this, layout](QLabel *label) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    };
    if (value.isLoading()) {
        layout->addWidget(adminUi::loadingBox(200, m_body));
        return;
    }
    if (value.hasError()) {
        // Trying again only invalidates the provider; the redraw is left to its changed signal,
        // connected in the constructor.
        layout->addWidget(adminUi::readFailurePage(QStringLiteral("This shop's profile"), value.errorText(),
                                                   [this] { m_provider.invalidate(); }, m_body));
        return;
    }
    // A read that succeeded with an empty optional means there is no such user, which is kept
    // apart from a read that failed.
    if (!value.value()) {
        QLabel *missing = adminUi::text(QStringLiteral("User not found"), 16, false, QColor(), m_body);
        missing->setObjectName(QStringLiteral("userNotFound"));
        centred(missing);
        return;
    }
    // This refers into the provider's own value, which a later change may replace, so it serves
    // only while the cards are built.
    const AdminUser &user = *value.value();
    auto *scroll = new QScrollArea(m_body);
    // Lets the page follow the width of the viewport; the wrapping labels depend on it, as there
    // is no horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the cards take the page's width
    auto *page = new QWidget(scroll);
    page->setObjectName(m_wide ? QStringLiteral("wideLayout") : QStringLiteral("narrowLayout"));
    // The two layout classes convert to no common type by themselves, so one branch is cast to
    // their base class.
    QBoxLayout *cards = m_wide ? static_cast<QBoxLayout *>(new QHBoxLayout(page)) : new QVBoxLayout(page);
    cards->setContentsMargins(16, 16, 16, 16);
    cards->setSpacing(16);
    // Side by side, equal stretch gives both cards half the width, and the top alignment keeps the
    // shorter card from being pulled to the height of the taller one.
    cards->addWidget(buildProfileCard(user, page), 1, m_wide ? Qt::AlignTop : Qt::Alignment());
    cards->addWidget(buildActivityCard(user, page), 1, m_wide ? Qt::AlignTop : Qt::Alignment());
    if (!m_wide)
        cards->addStretch(1);
    scroll->setWidget(page);
    layout->addWidget(scroll);
}

QWidget *UserDetailScreen::buildProfileCard(const AdminUser &user, QWidget *parent)
{
    QFrame *card = adminUi::namedCard(QStringLiteral("profileCard"), parent);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(6);
    // The initial is drawn in white, so the brand colour goes through fillForWhite first.
    layout->addWidget(adminUi::avatar(user.initial(), 80, themeColors::fillForWhite(AppColors::primary), Qt::white, 32, card), 0, Qt::AlignHCenter);
    QLabel *shop = adminUi::text(user.shopName, 22, true, QColor(), card);
    shop->setObjectName(QStringLiteral("detailShopName"));
    shop->setAlignment(Qt::AlignCenter);
    shop->setWordWrap(true);
    layout->addWidget(shop);
    QLabel *owner = adminUi::text(user.ownerName, 16, false, adminUi::dimmed(this), card);
    owner->setObjectName(QStringLiteral("detailOwnerName"));
    owner->setAlignment(Qt::AlignCenter);
    layout->addWidget(owner);
    layout->addSpacing(12);
    layout->addWidget(userDetail::infoRow(ui::Icon::email, user.email, "emailRow", card));
    // Phone, address and GST number are optional: an unset one gets no row at all, while the
    // e-mail and joined rows are there for every user.
    if (user.phone)
        layout->addWidget(userDetail::infoRow(ui::Icon::phone, *user.phone, "phoneRow", card));
    if (user.address)
        layout->addWidget(userDetail::infoRow(ui::Icon::location, *user.address, "addressRow", card));
    if (user.gstNumber)
        layout->addWidget(userDetail::infoRow(ui::Icon::receipt, QStringLiteral("GST: ") + *user.gstNumber, "gstRow", card));
    layout->addWidget(userDetail::infoRow(ui::Icon::calendar,
                                          QStringLiteral("Joined %1 days ago").arg(user.daysSinceRegistration()), "joinedRow", card));
    return card;
}

QWidget *UserDetailScreen::buildActivityCard(const AdminUser &user, QWidget *parent)
{
    QFrame *card = adminUi::namedCard(QStringLiteral("activityCard"), parent);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(adminUi::text(QStringLiteral("Activity"), 18, true, QColor(), card));
    layout->addSpacing(8);
    const UserActivity &activity = user.activity;
    // This row is there for every user; its dot is green for activity today and grey otherwise.
    // The two rows below appear only when the profile has their values.
    layout->addWidget(userDetail::activityRow(QStringLiteral("Last Active"), activity.lastActiveAgo(),
                                              activity.isActiveToday() ? adminUi::colors::green() : adminUi::colors::grey(),
                                              "lastActiveRow", card));
    if (activity.platform)
        layout->addWidget(userDetail::activityRow(QStringLiteral("Platform"), *activity.platform, adminUi::colors::blue(),
                                                  "platformRow", card));
    if (activity.appVersion)
        layout->addWidget(userDetail::activityRow(QStringLiteral("App Version"), *activity.appVersion,
                                                  adminUi::colors::purple(), "appVersionRow", card));
    return card;
}

} // namespace tolvex
