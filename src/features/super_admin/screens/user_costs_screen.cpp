/*
 * Shows the usage figures that a provider loads: cost cards, the total operations and one card per
 * user. A change of the provider clears the body and builds it anew, so the figures are never
 * updated in place; Refresh and a finished seeding only invalidate the provider and leave the
 * redraw to its signal. When the summary counts no users, an empty page offers a button that calls
 * the seeding function on the server. The cost cards alone are rearranged after building, when
 * their width crosses the limit between one row and two.
 */
#include "features/super_admin/screens/user_costs_screen.h"

#include "features/super_admin/providers/monitoring_providers.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/read_failure.h"
#include "platform/deployment/deployment_config.h"
#include "platform/functions/functions_client.h"
#include "platform/state/app_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/scrolling_column.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

namespace userCosts {

// The unit is chosen by size and one decimal is kept: 999 stays "999", 1500 gives "1.5K" and
// 2500000 gives "2.5M". A negative value passes both limits and is printed whole.
QString formatNumber(std::int64_t value)
{
    if (value >= 1000000)
        return QString::number(value / 1000000.0, 'f', 1) + QLatin1Char('M');
    if (value >= 1000)
        return QString::number(value / 1000.0, 'f', 1) + QLatin1Char('K');
    return QString::number(value);
}

// The limits are powers of 1024, so 1000 bytes read "1000 B", 1536 read "1.5 KB" and 1048576 read
// "1.0 MB". Dividing by a double keeps the fraction that integer division would drop.
QString formatBytes(std::int64_t bytes)
{
    constexpr double kb = 1024.0;
    if (bytes >= 1073741824)
        return QString::number(bytes / (kb * kb * kb), 'f', 1) + QStringLiteral(" GB");
    if (bytes >= 1048576)
        return QString::number(bytes / (kb * kb), 'f', 1) + QStringLiteral(" MB");
    if (bytes >= 1024)
        return QString::number(bytes / kb, 'f', 1) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" B");
}

// A count may be held as an integer or as a double; a double is cut toward zero, so 12.9 counts as
// 12. Any other kind of value counts as 0, which is also what sends showSummary to the empty page
// when "totalUsers" is unusable.
std::int64_t summaryCount(const docdb::Map &figures, const char *key)
{
    const docdb::Value value = figures.value(QString::fromLatin1(key));
    return value.isInteger() ? value.toInt() : value.isDouble() ? static_cast<std::int64_t>(value.toDouble()) : 0;
}

// Anything that is not a number gives 0.0, so a cost card has an amount to print in every case.
double summaryAmount(const docdb::Map &figures, const char *key)
{
    const docdb::Value value = figures.value(QString::fromLatin1(key));
    return value.isNumber() ? value.toDouble() : 0.0;
}

// The colour is a function to call rather than a value, so the table can be constexpr and a colour
// is made only when a chip needs it.
struct ChipStyle {
    const char *key;
    const char *label;
    QColor (*color)();
};
// The keys are matched against the names in a user's costBreakdown(). A cost whose key is not
// listed here still gets its chip in userCard, in grey and with the raw key as its label.
constexpr ChipStyle kCostChips[] = {{"reads", "Reads", &adminUi::colors::green},
                                    {"writes", "Writes", &adminUi::colors::orange},
                                    {"deletes", "Deletes", &adminUi::colors::red},
                                    {"storage", "DB Storage", &adminUi::colors::blueGrey},
                                    {"functions", "Functions", &adminUi::colors::purple},
                                    {"bandwidth", "Bandwidth", &adminUi::colors::blue},
                                    {"fileStorage", "File Storage", &adminUi::colors::teal},
                                    {"downloads", "Downloads", &adminUi::colors::indigo}};

// The row becomes the parent of the figures, which is why the callers create them with none. Each
// gets the same stretch, so three figures share the width in thirds and four in quarters, and the
// rows of a card line up when they hold equally many.
QWidget *figureRow(QWidget *parent, std::initializer_list<QWidget *> figures)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *figure : figures) {
        figure->setParent(row);
        layout->addWidget(figure, 1);
    }
    return row;
}

QFrame *costsDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.10);"));
    return line;
}

} // namespace userCosts

SeedUsageButton::SeedUsageButton(std::function<void()> onSeeded, QWidget *parent)
    : QWidget(parent), m_onSeeded(std::move(onSeeded))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("seedUsageButton"));
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    m_result = adminUi::text(QString(), 13, false, QColor(), this);
    m_result->setObjectName(QStringLiteral("seedResult"));
    m_result->setAlignment(Qt::AlignCenter);
    m_result->hide();
    layout->addWidget(m_result);
    // Gives the button its first text and icon, which the lines above leave out.
    setSeeding(false);
    connect(m_button, &QPushButton::clicked, this, [this] { async::fireAndForget(seedUsage(this), QStringLiteral("Seed usage")); });
}

// Disabling the button is what keeps a second click from starting another call while the first is
// still waiting for its answer.
void SeedUsageButton::setSeeding(bool seeding)
{
    m_button->setEnabled(!seeding);
    m_button->setText(seeding ? QStringLiteral("Seeding...") : QStringLiteral("Seed Usage Data from Existing Users"));
    m_button->setIcon(seeding ? QIcon() : ui::Icons::icon(ui::Icon::chevronRight, Qt::white));
}

// The coroutine is static and holds the button through a QPointer, because the page may be rebuilt
// or closed while the server works. The lines before the co_await run at once, within the click,
// so `self` is still there for them; after it, `self` has to be asked again. Success and failure
// both come back to the same tail, which shows the result and frees the button.
QCoro::Task<> SeedUsageButton::seedUsage(QPointer<SeedUsageButton> self)
{
    self->setSeeding(true);
    self->m_result->hide();
    QString result;
    bool seeded = false;
    // Only local variables are written from here to the end of the catch, so the outcome is
    // complete before the button is touched again. An exception from finding the client is
    // reported in the same way as one from the call.
    try {
        auto &functions = state::AppScope::current()->get<functions::FunctionsClient>();
        functions::CallOptions options;
        options.region = DeploymentConfig::current().functionsRegion;
        auto call = functions.call(QStringLiteral("seedUserUsage"), QJsonObject(), std::move(options));
        const QJsonObject data = co_await std::move(call);
        // An answer without a "seeded" number reads as "Seeded 0 users" and still counts as a
        // success.
        result = QStringLiteral("Seeded %1 users").arg(data.value(QStringLiteral("seeded")).toInt(0));
        seeded = true;
    } catch (const std::exception &e) {
        result = QStringLiteral("Error: ") + async::errorText(e);
    }
    // Without this check, an answer that comes after the button has gone would write through an
    // empty pointer.
    if (!self)
        co_return;
    self->m_result->setText(result);
    self->m_result->setStyleSheet(QStringLiteral("color: %1;")
                                      .arg((seeded ? adminUi::colors::green() : adminUi::colors::red()).name()));
    self->m_result->show();
    self->setSeeding(false);
    // The callback comes last because nothing may use the button once it has run. It is left out
    // after a failure, so the error text stays on the page to be read.
    if (seeded && self->m_onSeeded)
        self->m_onSeeded(); // may replace this button with the loaded figures
}

UserCostsScreen::UserCostsScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_router(router), m_provider(usageSummaryProvider(scope))
{
    QVBoxLayout *layout = adminPageColumn(this, QStringLiteral("userCostsScreen"), QStringLiteral("User Costs"),
                                          QStringLiteral("Refresh"), [this] { m_provider.invalidate(); });
    m_body = new QWidget(this);
    adminUi::column(m_body);
    layout->addWidget(m_body, 1);
    // The connection is made before the load is asked for, so that no change is missed. The direct
    // call to showSummary then draws whatever state the provider is in already, such as figures
    // loaded earlier, without waiting for a signal.
    connect(&m_provider, &state::ProviderBase::changed, this, &UserCostsScreen::showSummary);
    m_provider.ensureLoaded();
    showSummary();
}

// Draws one of four pages, and the order of the checks matters: the value is read only once
// loading and failure are ruled out.
void UserCostsScreen::showSummary()
{
    adminUi::clearLayout(m_body);
    // The cards went with the cleared body. The null tells layoutSummaryCards, which may still be
    // waiting in the event queue, that there is nothing to arrange.
    m_summaryCards = nullptr;
    const auto &value = m_provider.value();
    QLayout *layout = m_body->layout();
    if (value.isLoading()) {
        layout->addWidget(adminUi::loadingBox(200, m_body));
        return;
    }
    if (value.hasError()) {
        layout->addWidget(adminUi::readFailurePage(QStringLiteral("The usage figures"), value.errorText(),
                                                   [this] { m_provider.invalidate(); }, m_body));
        return;
    }
    // A "totalUsers" that is missing counts as 0 as well, so a summary without that figure gets
    // the empty page and its seeding button.
    if (userCosts::summaryCount(value.value().figures, "totalUsers") == 0) {
        layout->addWidget(emptyState(m_body));
        return;
    }
    layout->addWidget(buildContent());
}

QWidget *UserCostsScreen::emptyState(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("usageEmptyState"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    layout->addWidget(adminUi::emptyForm(ui::Icon::trendingUp, QStringLiteral("No usage data available"),
                                         QStringLiteral("Per-user cost tracking requires usage instrumentation.\n"
                                                        "View actual usage in the Firebase Console."),
                                         adminUi::colors::grey(), box));
    auto *info = new QFrame(box);
    info->setObjectName(QStringLiteral("usageInfoBox"));
    info->setStyleSheet(QStringLiteral("QFrame#usageInfoBox { background: rgba(33,150,243,0.10); border-radius: 8px; }"));
    auto *infoRow = new QHBoxLayout(info);
    infoRow->addWidget(adminUi::iconLabel(ui::Icon::info, adminUi::colors::blue(), 18, info));
    // The text colour is worked out for the same blue at 0.10 that the style sheet above paints,
    // so the two have to be changed together.
    QLabel *infoText = adminUi::text(QStringLiteral("Firestore usage is visible in Firebase Console → Usage & Billing"), 12, false,
                                     themeColors::readableOnTint(info, adminUi::colors::blue(), themeColors::withAlpha(adminUi::colors::blue(), 0.10)),
                                     info);
    infoText->setWordWrap(true);
    infoRow->addWidget(infoText, 1);
    info->setMaximumWidth(560);
    auto *infoLine = new QHBoxLayout;
    infoLine->addStretch(1);
    // The stretch of 100 against 1 on either side gives the box nearly the whole line until it
    // reaches its 560 pixels; from there the side stretches share the rest and keep it centred.
    infoLine->addWidget(info, 100);
    infoLine->addStretch(1);
    layout->addLayout(infoLine);
    layout->addSpacing(12);
    // A successful seeding invalidates the provider, and the redraw that follows replaces this
    // page, button included, if the new summary counts any users.
    layout->addWidget(new SeedUsageButton([this] { m_provider.invalidate(); }, box));
    layout->addStretch(1);
    return box;
}

// Runs only from showSummary, after it has found a loaded summary with a user count other than
// zero. The references into the provider's value are used during building only; the widgets keep
// finished texts, so a later change of the provider cannot leave them pointing at old data.
QWidget *UserCostsScreen::buildContent()
{
    using namespace userCosts;
    const UsageSummary &summary = m_provider.value().value();
    const docdb::Map &f = summary.figures;
    const auto [scroll, content, column] = ui::scrollingColumn(m_body, {16, 12, 16, 24}, 12);

    m_summaryCards = new QWidget(content);
    m_summaryCards->setObjectName(QStringLiteral("summaryCards"));
    // The screen watches the cards' own resize events, since their width, not the window's,
    // decides the arrangement.
    m_summaryCards->installEventFilter(this);
    // Makes a card as a child of m_summaryCards but does not place it. layoutSummaryCards finds it
    // again by the object name given here, so a name changed in one place must be changed in the
    // other.
    const auto summaryCard = [&](const char *name, ui::Icon icon, const QColor &color, double amount, const QString &label,
                                 const QString &countLine) {
        QFrame *card = adminUi::card(m_summaryCards, color);
        card->setObjectName(QLatin1String(name));
        // The selector names the card because a QLabel is a QFrame too; a bare QFrame rule would
        // draw the background and border around each label inside. The alpha is out of 255 here,
        // so 25 is a tint of about a tenth and 90 a border of about a third.
        card->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(%2,%3,%4,25); border: 1px solid rgba(%2,%3,%4,90);"
                                           " border-radius: 12px; }")
                                .arg(QLatin1String(name)).arg(color.red()).arg(color.green()).arg(color.blue()));
        auto *layout = new QVBoxLayout(card);
        layout->addWidget(adminUi::iconLabel(icon, color, 24, card));
        QLabel *value = adminUi::text(QStringLiteral("$") + QString::number(amount, 'f', 2), 22, true, color, card);
        value->setObjectName(QStringLiteral("summaryValue"));
        layout->addWidget(value);
        layout->addWidget(adminUi::text(label, 12, true, QColor(), card));
        QLabel *count = adminUi::text(countLine, 11, false, adminUi::colors::captionGrey(), card);
        count->setObjectName(QStringLiteral("summaryCount"));
        layout->addWidget(count);
    };
    const std::int64_t admins = summaryCount(f, "adminUsers");
    const std::int64_t regular = summaryCount(f, "regularUsers");
    summaryCard("totalCostCard", ui::Icon::payments, adminUi::colors::green(), summaryAmount(f, "totalCost"),
                QStringLiteral("Total Cost (This Month)"), QStringLiteral("%1 users").arg(summaryCount(f, "totalUsers")));
    summaryCard("adminCostCard", ui::Icon::shield, adminUi::colors::purple(), summaryAmount(f, "adminCost"),
                QStringLiteral("Admin Cost"), QStringLiteral("%1 admin%2").arg(admins).arg(admins == 1 ? "" : "s"));
    summaryCard("regularCostCard", ui::Icon::peopleOutline, adminUi::colors::blue(), summaryAmount(f, "userCost"),
                QStringLiteral("Regular Users"), QStringLiteral("%1 user%2").arg(regular).arg(regular == 1 ? "" : "s"));
    // The grid installs itself on its parent. It has to exist before layoutSummaryCards runs,
    // which takes the widget's layout to be a QGridLayout without checking.
    new QGridLayout(m_summaryCards);
    m_summaryCards->layout()->setContentsMargins(0, 0, 0, 0);
    // The cards have not been laid out yet, so their width is not the final one. This call gives
    // them a first arrangement, and the resize filter corrects it once the real width is known.
    layoutSummaryCards();
    column->addWidget(m_summaryCards);

    QFrame *operations = adminUi::card(content);
    operations->setObjectName(QStringLiteral("operationsTotals"));
    operations->setStyleSheet(QStringLiteral("QFrame#operationsTotals { background: palette(base); border: 1px solid rgba(0,0,0,0.08);"
                                             " border-radius: 12px; }"));
    auto *ops = new QVBoxLayout(operations);
    ops->addWidget(adminUi::text(QStringLiteral("Total Operations & Bandwidth"), 15, true, QColor(), operations));
    ops->addWidget(figureRow(operations,
                             {adminUi::figure(ui::Icon::visibility, adminUi::colors::green(), formatNumber(summaryCount(f, "totalReads")),
                                              QStringLiteral("Reads"), nullptr),
                              adminUi::figure(ui::Icon::edit, adminUi::colors::orange(), formatNumber(summaryCount(f, "totalWrites")),
                                              QStringLiteral("Writes"), nullptr),
                              adminUi::figure(ui::Icon::bolt, adminUi::colors::purple(),
                                              formatNumber(summaryCount(f, "totalFunctionCalls")), QStringLiteral("Functions"), nullptr)}));
    ops->addWidget(figureRow(operations,
                             {adminUi::figure(ui::Icon::cloudSync, adminUi::colors::blue(),
                                              formatBytes(summaryCount(f, "totalNetworkBytes")), QStringLiteral("Bandwidth"), nullptr),
                              adminUi::figure(ui::Icon::upload, adminUi::colors::teal(),
                                              formatBytes(summaryCount(f, "totalStorageUpload")), QStringLiteral("Uploads"), nullptr),
                              adminUi::figure(ui::Icon::download, adminUi::colors::indigo(),
                                              formatBytes(summaryCount(f, "totalStorageDownload")), QStringLiteral("Downloads"),
                                              nullptr)}));
    column->addWidget(operations);
    column->addWidget(adminUi::sectionHeader(QStringLiteral("Per User Breakdown"), ui::Icon::peopleOutline,
                                             adminUi::colors::blue(), content));
    // The user count and the list of users are separate parts of the summary, so the list can be
    // empty although the count was not zero.
    if (summary.users.empty()) {
        QFrame *none = adminUi::card(content);
        auto *noneLayout = new QVBoxLayout(none);
        noneLayout->addWidget(adminUi::emptyForm(ui::Icon::peopleOutline, QStringLiteral("No usage data yet"),
                                                 QStringLiteral("Usage will appear as users interact with the app"),
                                                 adminUi::colors::grey(), none));
        column->addWidget(none);
    }
    for (const UserUsage &user : summary.users)
        column->addWidget(userCard(user, content));
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// Takes the cards off the grid and places them again; on the first call they are not on it yet and
// the removal does nothing. At 601 pixels the three stand side by side, while at 600 the total
// spans two columns with the admin and regular cards below it.
void UserCostsScreen::layoutSummaryCards()
{
    // A queued call can arrive after showSummary has cleared the page.
    if (!m_summaryCards)
        return;
    auto *grid = static_cast<QGridLayout *>(m_summaryCards->layout());
    QWidget *total = m_summaryCards->findChild<QWidget *>(QStringLiteral("totalCostCard"));
    QWidget *admin = m_summaryCards->findChild<QWidget *>(QStringLiteral("adminCostCard"));
    QWidget *regular = m_summaryCards->findChild<QWidget *>(QStringLiteral("regularCostCard"));
    for (QWidget *card : {total, admin, regular})
        grid->removeWidget(card);
    m_summaryInOneRow = m_summaryCards->width() > 600;
    if (m_summaryInOneRow) {
        grid->addWidget(total, 0, 0);
        grid->addWidget(admin, 0, 1);
        grid->addWidget(regular, 0, 2);
    } else {
        grid->addWidget(total, 0, 0, 1, 2);
        grid->addWidget(admin, 1, 0);
        grid->addWidget(regular, 1, 1);
    }
    // The third column must lose its stretch in the two-row form: a grid keeps a column's stretch
    // even when the column is empty, and a third of the width would stay blank.
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, m_summaryInOneRow || c < 2 ? 1 : 0);
}

// Acts only when a resize crosses the limit: going from 580 to 640 rearranges the cards, going on
// to 700 does not. The work is queued so that the grid is not changed in the middle of the layout
// pass that sent the event. The event itself is passed on in either case.
bool UserCostsScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_summaryCards && event->type() == QEvent::Resize && (m_summaryCards->width() > 600) != m_summaryInOneRow)
        QMetaObject::invokeMethod(this, &UserCostsScreen::layoutSummaryCards, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

QWidget *UserCostsScreen::userCard(const UserUsage &user, QWidget *parent)
{
    using namespace userCosts;
    QFrame *card = adminUi::card(parent);
    card->setObjectName(QStringLiteral("userUsageCard"));
    card->setStyleSheet(QStringLiteral("QFrame#userUsageCard { background: palette(base); border: 1px solid rgba(0,0,0,0.08);"
                                       " border-radius: 12px; }"));
    // The user cards share one object name, so this property is what tells them apart.
    card->setProperty("userId", user.userId);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    auto *head = new QHBoxLayout;
    const QColor tone = user.isAdmin ? adminUi::colors::purple() : adminUi::colors::blue();
    head->addWidget(adminUi::iconLabel(user.isAdmin ? ui::Icon::shield : ui::Icon::person, tone, 28, card));
    auto *who = new QVBoxLayout;
    // A user without an email is shown by the user id.
    QLabel *name = adminUi::text(user.email.value_or(user.userId), 14, true, QColor(), card);
    name->setObjectName(QStringLiteral("userName"));
    // The name comes from stored data, and a label left to guess the format could render markup in
    // it.
    name->setTextFormat(Qt::PlainText);
    // A label normally asks for the full width of its text. The explicit minimum lets a long
    // address be cut instead of pushing the cost column out of the card.
    name->setMinimumWidth(40);
    who->addWidget(name);
    if (user.isAdmin) {
        QLabel *badge = adminUi::pill(QStringLiteral("ADMIN"), adminUi::colors::purple(), card);
        badge->setObjectName(QStringLiteral("adminBadge"));
        who->addWidget(badge, 0, Qt::AlignLeft);
    }
    head->addLayout(who, 1);
    auto *cost = new QVBoxLayout;
    // Four decimals, where the summary cards use two, because one user's share can be a fraction
    // of a cent: 0.0031 would otherwise read "$0.00".
    QLabel *amount = adminUi::text(QStringLiteral("$") + QString::number(user.estimatedCost(), 'f', 4), 16, true,
                                   adminUi::colors::green(), card);
    amount->setObjectName(QStringLiteral("userCost"));
    amount->setAlignment(Qt::AlignRight);
    cost->addWidget(amount);
    QLabel *caption = adminUi::text(QStringLiteral("est. cost"), 11, false, adminUi::colors::captionGrey(), card);
    caption->setAlignment(Qt::AlignRight);
    cost->addWidget(caption);
    head->addLayout(cost);
    layout->addLayout(head);
    layout->addWidget(costsDivider(card));
    layout->addWidget(figureRow(
        card, {adminUi::figure(ui::Icon::visibility, adminUi::colors::green(), formatNumber(user.firestoreReads), QStringLiteral("Reads"), nullptr),
               adminUi::figure(ui::Icon::edit, adminUi::colors::orange(), formatNumber(user.firestoreWrites), QStringLiteral("Writes"), nullptr),
               adminUi::figure(ui::Icon::deleteOutline, adminUi::colors::red(), formatNumber(user.firestoreDeletes), QStringLiteral("Deletes"), nullptr),
               adminUi::figure(ui::Icon::folder, adminUi::colors::blueGrey(),
                               QString::number(user.storageBytes / 1048576.0, 'f', 1) + QStringLiteral("MB"), QStringLiteral("Storage"), nullptr)}));
    layout->addWidget(figureRow(
        card, {adminUi::figure(ui::Icon::cloudSync, adminUi::colors::blue(), formatBytes(user.networkEgressBytes), QStringLiteral("Bandwidth"), nullptr),
               adminUi::figure(ui::Icon::bolt, adminUi::colors::purple(), formatNumber(user.functionCalls), QStringLiteral("Functions"), nullptr),
               adminUi::figure(ui::Icon::upload, adminUi::colors::teal(), formatBytes(user.storageUploadBytes), QStringLiteral("Uploads"), nullptr),
               adminUi::figure(ui::Icon::download, adminUi::colors::indigo(), formatBytes(user.storageDownloadBytes), QStringLiteral("Downloads"), nullptr)}));
    layout->addWidget(costsDivider(card));
    layout->addWidget(adminUi::text(QStringLiteral("Cost Breakdown"), 12, true, adminUi::colors::captionGrey(), card));
    auto *chips = new QWidget(card);
    chips->setObjectName(QStringLiteral("costChips"));
    auto *chipRow = new QGridLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setHorizontalSpacing(6);
    int placed = 0;
    for (const auto &[key, item] : user.costBreakdown()) {
        // A cost that is not a number is taken as zero, and costs of zero or less get no chip.
        const double itemCost = item.isNumber() ? item.toDouble() : 0.0;
        if (itemCost <= 0)
            continue;
        QString label = key;
        QColor color = adminUi::colors::grey();
        for (const ChipStyle &style : kCostChips) {
            if (key == QLatin1String(style.key)) {
                label = QString::fromLatin1(style.label);
                color = style.color();
            }
        }
        QLabel *chip = adminUi::pill(label + QStringLiteral(": $") + QString::number(itemCost, 'f', 5), color, chips);
        chip->setObjectName(QStringLiteral("costChip"));
        // `placed` counts only the chips shown, so a skipped cost leaves no gap. With three to a
        // row, the fourth chip has placed = 3 and lands in row 1, column 0.
        chipRow->addWidget(chip, placed / 3, placed % 3, Qt::AlignLeft);
        ++placed;
    }
    // The fourth column stays empty and takes the spare width, which keeps the chips together on
    // the left.
    chipRow->setColumnStretch(3, 1);
    layout->addWidget(chips);
    return card;
}

} // namespace tolvex
