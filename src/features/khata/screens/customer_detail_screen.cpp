/*
 * Shows one customer's balance and entries on a page of its own and starts the actions on that
 * customer. Two providers, one for the customer and one for the entries, lead to rebuild() when
 * they change; it drops the old page and builds a phone or a wide body with the action bar under
 * it. A click on edit, credit or payment asks customer() again for the current record. The payment
 * link, the reminder and the deletion are coroutines that can outlast the page, so they copy what
 * they need before waiting and test their pointer to the page afterwards.
 */
#include "features/khata/screens/customer_detail_screen.h"

#include "core/design/app_colors.h"
#include "core/services/payment_link_service.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/formatters.h"
#include "core/utils/plain_failure.h"
#include "features/khata/widgets/add_customer_modal.h"
#include "features/khata/widgets/customer_list.h"
#include "features/khata/widgets/give_udhaar_modal.h"
#include "features/khata/widgets/khata_widgets.h"
#include "features/khata/widgets/record_payment_modal.h"
#include "l10n/app_localizations.h"
#include "platform/async/async.h"
#include "platform/os/desktop.h"
#include "platform/state/app_scope.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

namespace customer_detail_impl {

// The balance box: red while the customer owes, the success gradient otherwise.
class BalanceBox : public QWidget {
public:
    // The state is fixed for the life of the box: a changed balance brings a new box through
    // rebuild(), so there is no setter and no repaint to ask for.
    BalanceBox(bool owes, QWidget *parent) : QWidget(parent), m_owes(owes) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QBrush brush;
        if (m_owes) {
            // Each end as deep as its white words need (at any width, whichever part of the
            // gradient lies under them).
            QLinearGradient red(0, 0, width(), 0);
            red.setColorAt(0, themeColors::fillForWhite(QColor(0xEF, 0x44, 0x44)));
            red.setColorAt(1, themeColors::fillForWhite(QColor(0xDC, 0x26, 0x26)));
            brush = red;
        } else {
            // Zero and negative balances land here too, since both bodies pass
            // balance().isPositive(): 250 gives the red box, 0 and -50 give this one.
            brush = AppColors::successGradient;
        }
        // Without this the painter's default pen would draw a line round the box.
        painter.setPen(Qt::NoPen);
        painter.setBrush(brush);
        painter.drawRoundedRect(rect(), 16, 16);
    }

private:
    bool m_owes;
};

// Makes the page's text labels. The parent may be null, as in entriesView(), where the caller's
// layout or setParent() takes the label over later; `name` is optional and becomes the object
// name.
QLabel *customerDetailLabel(const QString &text, int pixels, bool bold, const QColor &colour, QWidget *parent, const char *name = nullptr)
{
    auto *l = ui::textLabel(text, parent);
    if (name)
        l->setObjectName(QLatin1String(name));
    QFont font = l->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    l->setFont(font);
    // An invalid colour, passed as `{}` for the name on the wide card, sets no style sheet, so the
    // label keeps the colour the theme gives it.
    if (colour.isValid())
        l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(themeColors::css(colour)));
    return l;
}

// One button of the bottom navigation. `label` is the text shown for the first and the last entry;
// bottomBar() takes the words of the three between them from the localised texts.
struct NavEntry {
    const char *route;
    const char *label;
    ui::Icon icon;
};
// The order is part of the meaning: bottomBar() goes through exactly five entries by index, marks
// index 1 as the current section and picks the localised words by index. Adding or moving an entry
// means changing that loop as well.
const NavEntry kNav[] = {
    {"/billing", "POS", ui::Icon::pointOfSale},
    {"/khata", "Khata", ui::Icon::peopleFilled},
    {"/products", "Products", ui::Icon::inventory},
    {"/dashboard", "Dashboard", ui::Icon::dashboard},
    {"/bills", "Bills", ui::Icon::receipt},
};

ui::SnackBarOptions coloured(const QColor &colour)
{
    ui::SnackBarOptions options;
    options.backgroundColor = colour;
    return options;
}

} // namespace customer_detail_impl

using namespace customer_detail_impl;

CustomerDetailScreen::CustomerDetailScreen(state::AppScope &scope, Navigator &router, QString customerId, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router), m_customerId(std::move(customerId))
{
    setObjectName(QStringLiteral("customerDetailScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new PageAppBar(QStringLiteral("Customer Details"), [this] { leave(); }, this);
    // The actions sit in the bar itself: its band runs under them to the window's edge.
    m_barActions = new QWidget(m_bar);
    auto *actions = new QHBoxLayout(m_barActions);
    actions->setContentsMargins(0, 0, 0, 0);
    auto *edit = new ui::IconButton(ui::Icon::edit, themeColors::onSurfaceVariant(this), 22, m_barActions);
    edit->setObjectName(QStringLiteral("detailEditButton"));
    edit->setToolTip(QStringLiteral("Edit Details"));
    connect(edit, &QAbstractButton::clicked, this, [this] {
        // Read at the click and not captured when the button is made: this bar outlives many
        // rebuilds, and the record may have changed or gone since.
        if (const CustomerModel *c = customer())
            AddCustomerModal::show(this, m_scope, *c);
    });
    actions->addWidget(edit);
    actions->addWidget(khata::customerMenuButton(QStringLiteral("detailMenuButton"), QStringLiteral("detailDeleteAction"),
                                                 [this] { async::fireAndForget(confirmDelete(this), QStringLiteral("Delete customer")); },
                                                 m_barActions));
    m_bar->addAction(m_barActions);
    layout->addWidget(m_bar);
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_body, 1);

    // Both must be set before rebuild() runs, which reads them at once. Holding the shared
    // pointers keeps the two providers alive as long as the page, and the connections end with the
    // page because it is their receiver.
    m_customer = customerProvider(scope).get(m_customerId);
    m_entries = customerTransactionsProvider(scope).get(m_customerId);
    connect(m_customer.get(), &state::ProviderBase::changed, this, &CustomerDetailScreen::rebuild);
    connect(m_entries.get(), &state::ProviderBase::changed, this, &CustomerDetailScreen::rebuild);
    // Set before the first rebuild(), which chooses the body and the back arrow by it;
    // resizeEvent() later compares against it.
    m_phone = ResponsiveHelper::isMobile(this);
    rebuild();
}

// Two levels can be empty: valueOrNull() gives null while there is no data, and the data itself is
// an empty optional when no such customer exists. The pointer leads into the provider's current
// value, so it is good only until that value is replaced; code that waits copies the record first.
const CustomerModel *CustomerDetailScreen::customer() const
{
    const auto *value = m_customer->value().valueOrNull();
    return value && *value ? &**value : nullptr;
}

void CustomerDetailScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool phone = ResponsiveHelper::isMobile(this);
    // The page is built anew only when the width crosses the phone limit. Within one layout Qt's
    // layouts follow the width by themselves, and a rebuild at each step of a drag would lose the
    // scroll position.
    if (phone != m_phone) {
        m_phone = phone;
        rebuild();
    }
}

void CustomerDetailScreen::leave()
{
    // A page opened directly by its address has nothing behind it, so the arrow then leads to the
    // ledger list.
    if (m_router.canGoBack())
        m_router.back();
    else
        m_router.go(QStringLiteral("/khata"));
}

// Replaces the whole content under the bar by the state of the customer: loading, failed, not
// found or the page itself. It runs for a change of either provider and for a change of layout, so
// nothing typed or scrolled inside the old content survives it.
void CustomerDetailScreen::rebuild()
{
    if (m_current) {
        m_body->removeWidget(m_current);
        // Deleted later and not at once: the rebuild may have been set off from a handler of a
        // widget inside the old content, which must still exist when that handler returns.
        m_current->deleteLater();
    }
    const auto &value = m_customer->value();
    const CustomerModel *c = customer();
    m_bar->setBackVisible(m_phone);
    m_barActions->setVisible(c != nullptr);
    // The order of the tests matters. customer() is null while loading and after an error too, so
    // "not found" may be concluded only once both are ruled out.
    if (value.isLoading()) {
        m_current = new LoadingIndicator(this);
    } else if (value.hasError()) {
        m_current = new ErrorState(QStringLiteral("Failed to load customer"), {}, this);
    } else if (!c) {
        auto *missing = new QLabel(QStringLiteral("Customer not found"), this);
        missing->setObjectName(QStringLiteral("detailNotFound"));
        missing->setAlignment(Qt::AlignCenter);
        m_current = missing;
    } else {
        auto *page = new QWidget(this);
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(m_phone ? phoneBody(*c) : wideBody(*c), 1);
        column->addWidget(bottomBar(*c));
        m_current = page;
    }
    m_body->addWidget(m_current, 1);
}

// Builds the entries part for either body, without a parent: the caller's layout or setParent()
// takes it over. The entries load apart from the customer, so this part can still show a spinner
// or an error while the balance above is already there.
QWidget *CustomerDetailScreen::entriesView(bool phone)
{
    const auto &value = m_entries->value();
    if (value.isLoading())
        return new LoadingIndicator;
    if (value.hasError())
        return customerDetailLabel(QStringLiteral("Failed to load transactions"), 14, false, themeColors::muted(this), nullptr, "detailEntriesText");
    // Reached only when the value is neither loading nor failed, which is what makes value()
    // allowed here.
    const auto &entries = value.value();
    if (entries.empty()) {
        auto *none = customerDetailLabel(QStringLiteral("No transactions yet"), 14, false, themeColors::muted(this), nullptr, "detailEntriesText");
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(80);
        return none;
    }
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // A view does not own its model or its delegate, so each gets a parent here and goes when the
    // content is replaced.
    auto *model = new TransactionListModel(holder);
    // The phone list scrolls by itself and takes all entries. The wide list is laid out at full
    // height, so it is capped at kWideShown: of 63 entries the first 50 are shown, of 20 all 20.
    const std::size_t shown = phone ? entries.size() : std::min<std::size_t>(entries.size(), kWideShown);
    model->setEntries(std::vector<TransactionModel>(entries.begin(), entries.begin() + std::ptrdiff_t(shown)));
    auto *list = new QListView(holder);
    list->setObjectName(QStringLiteral("detailEntries"));
    list->setModel(model);
    const auto style = phone ? TransactionRowDelegate::Style::detailDense : TransactionRowDelegate::Style::detailWide;
    list->setItemDelegate(new TransactionRowDelegate(style, list));
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // Lets the view measure one row and reuse the height for the rest, which keeps a long phone
    // list quick. It holds only while the delegate gives its rows one common height.
    list->setUniformItemSizes(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    if (!phone) {
        // The rows are part of the page's own scrolling column.
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // High enough for the whole list at 64 a row, so that the page scrolls and not the list:
        // 50 entries give 50 * 64 + 2 = 3202. With the scroll bar off, a taller row in the
        // delegate needs this number changed too.
        list->setFixedHeight(int(shown) * 64 + 2);
    }
    layout->addWidget(list, 1);
    if (!phone && entries.size() > std::size_t(kWideShown)) {
        // The test above keeps the subtraction from wrapping below zero, both sides being
        // unsigned. 51 entries give "1 more transaction not shown", 63 give "13 more transactions
        // not shown".
        const std::size_t further = entries.size() - kWideShown;
        auto *more = customerDetailLabel(further == 1 ? QStringLiteral("1 more transaction not shown")
                                                      : QStringLiteral("%1 more transactions not shown").arg(further),
                                         12, false,
                           themeColors::muted(this), holder, "detailMoreEntries");
        more->setAlignment(Qt::AlignCenter);
        layout->addWidget(more);
    }
    return holder;
}

// The compact body: one coloured box with name, phone number and amount, then the list, which gets
// the remaining height and scrolls inside it.
QWidget *CustomerDetailScreen::phoneBody(const CustomerModel &c)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    auto *box = new BalanceBox(c.balance().isPositive(), body);
    box->setObjectName(QStringLiteral("detailBalanceBox"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    auto *avatar = new khata::Avatar(22, box);
    avatar->set(ui::initialOf(c.name()), Qt::white, QColor(255, 255, 255, 60));
    row->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    auto *name = customerDetailLabel(c.name(), 17, true, Qt::white, box, "detailName");
    // An explicit minimum replaces the label's own, which would be the width of the text; a long
    // name can then shrink instead of pushing the amount out of the box.
    name->setMinimumWidth(40);
    texts->addWidget(name);
    auto *phone = new QPushButton(ui::Icons::icon(ui::Icon::phone, Qt::white), Formatters::phone(c.phone()), box);
    phone->setObjectName(QStringLiteral("detailPhone"));
    phone->setFlat(true);
    phone->setCursor(Qt::PointingHandCursor);
    phone->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; text-align: left; padding: 0; background: transparent; }"));
    // The number is copied into the handler, because `c` refers to a record that the provider may
    // replace while the button is still there.
    connect(phone, &QPushButton::clicked, this, [this, number = c.phone()] { khata::callCustomer(this, number); });
    texts->addWidget(phone);
    row->addLayout(texts, 1);
    auto *due = new QVBoxLayout;
    due->addWidget(customerDetailLabel(QStringLiteral("Total Due"), 12, false, Qt::white, box), 0, Qt::AlignRight);
    // The amount is printed without its sign; whether it is owed shows in the colour of the box.
    due->addWidget(customerDetailLabel(Formatters::currencyExact(c.balance().abs()), 20, true, Qt::white, box, "detailDue"), 0, Qt::AlignRight);
    row->addLayout(due);
    layout->addWidget(box);
    layout->addWidget(customerDetailLabel(QStringLiteral("TRANSACTIONS"), 11, true, themeColors::muted(this), body));
    layout->addWidget(entriesView(true), 1);
    return body;
}

// The wide body: a column of at most 800 inside one scroll area. On a wider window the layout
// centres the column, because its maximum width leaves room on both sides.
QWidget *CustomerDetailScreen::wideBody(const CustomerModel &c)
{
    auto *scroll = new QScrollArea;
    // Makes the content follow the viewport's width; otherwise it would keep its own preferred
    // size and the column could not widen or centre.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *outer = new QWidget(scroll);
    auto *centre = new QHBoxLayout(outer);
    centre->setContentsMargins(16, 16, 16, 16);
    auto *column = new QWidget(outer);
    column->setMaximumWidth(800);
    centre->addWidget(column);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto *card = new QWidget(column);
    card->setObjectName(QStringLiteral("detailCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("QWidget#detailCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
                            .arg(themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this))));
    auto *cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(20, 20, 20, 20);
    cardRow->setSpacing(16);
    auto *avatar = new khata::Avatar(40, card);
    avatar->set(ui::initialOf(c.name()), AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.1));
    cardRow->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    auto *name = customerDetailLabel(c.name(), 22, true, {}, card, "detailName");
    name->setMinimumWidth(40);
    texts->addWidget(name);
    texts->addWidget(customerDetailLabel(QStringLiteral("📞 ") + Formatters::phone(c.phone()), 14, false, themeColors::muted(this), card, "detailPhone"));
    if (c.address()) {
        auto *address = customerDetailLabel(QStringLiteral("📍 ") + *c.address(), 14, false, themeColors::muted(this), card, "detailAddress");
        address->setWordWrap(true);
        // Room for two lines, the rest is cut: at a line spacing of 18 that is 38. Read after the
        // label has its 14 pixel font, since the spacing comes from that font.
        address->setMaximumHeight(address->fontMetrics().lineSpacing() * 2 + 2);
        texts->addWidget(address);
    }
    cardRow->addLayout(texts, 1);
    layout->addWidget(card);

    auto *box = new BalanceBox(c.balance().isPositive(), column);
    box->setObjectName(QStringLiteral("detailBalanceBox"));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(20, 18, 20, 18);
    boxLayout->addWidget(customerDetailLabel(QStringLiteral("कुल बाकी (Total Due)"), 14, false, Qt::white, box), 0, Qt::AlignHCenter);
    boxLayout->addWidget(customerDetailLabel(Formatters::currencyExact(c.balance().abs()), 32, true, Qt::white, box, "detailDue"), 0, Qt::AlignHCenter);
    if (!c.balance().isPositive())
        boxLayout->addWidget(customerDetailLabel(QStringLiteral("✅ Fully Paid"), 14, true, Qt::white, box, "detailFullyPaid"), 0, Qt::AlignHCenter);
    layout->addWidget(box);
    layout->addWidget(customerDetailLabel(QStringLiteral("TRANSACTIONS"), 11, true, themeColors::muted(this), column));
    QWidget *entries = entriesView(false);
    entries->setParent(column);
    // The holder of the list has no name and gets this one; the "failed" and "no transactions"
    // labels already have theirs and keep it.
    entries->setObjectName(entries->objectName().isEmpty() ? QStringLiteral("detailEntriesCard") : entries->objectName());
    layout->addWidget(entries);
    layout->addStretch(1);
    scroll->setWidget(outer);
    return scroll;
}

// Two rows: the actions on this customer and the navigation to the five sections. It is built anew
// with the page, so which actions appear follows the balance at that moment.
QWidget *CustomerDetailScreen::bottomBar(const CustomerModel &c)
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("detailBottomBar"));
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(12, 8, 12, 8);
    actions->setSpacing(6);
    // Captures by reference, which is sound only because it is called inside this function alone;
    // what has to last, the `run` action, is moved into the connection.
    auto add = [&](const char *name, ui::Icon icon, const QString &text, bool outlined, const QColor &hue, std::function<void()> run) {
        // An outline's words on the bar, a fill's white words on it: in a shade that reads.
        const QColor colour = outlined ? themeColors::readable(this, hue) : themeColors::fillForWhite(hue);
        auto *button = new QPushButton(ui::Icons::icon(icon, outlined ? colour : QColor(Qt::white)), text, bar);
        button->setObjectName(QLatin1String(name));
        button->setMinimumHeight(48);
        // A narrow padding of their own: the theme's wide one held four of them wider than a phone.
        button->setStyleSheet(outlined ? QStringLiteral("QPushButton { color: %1; border: 1.5px solid %1; border-radius: 10px; background: transparent;"
                                                        " padding: 0 6px; font-size: 11px; font-weight: 600; }").arg(colour.name())
                                       : QStringLiteral("QPushButton { color: white; border: none; border-radius: 10px; background: %1;"
                                                        " padding: 0 6px; font-size: 11px; font-weight: 600; }").arg(colour.name()));
        connect(button, &QPushButton::clicked, this, std::move(run));
        actions->addWidget(button, 1);
    };
    // A link or a reminder makes sense only for money owed, so a balance of zero or less leaves
    // two buttons, which then share the width.
    if (c.balance().isPositive()) {
        add("detailLinkButton", ui::Icon::link, QStringLiteral("Link"), true, AppColors::primary,
            [this] { async::fireAndForget(sendPaymentLink(this), QStringLiteral("Payment link")); });
        add("detailRemindButton", ui::Icon::chat, QStringLiteral("Remind"), true, AppColors::primary,
            [this] { async::fireAndForget(sendWhatsAppReminder(this), QStringLiteral("WhatsApp reminder")); });
    }
    // The record is looked up at the click: `c` is a reference into the provider's value and may
    // no longer be valid by then.
    add("detailUdhaarButton", ui::Icon::addCircle, QStringLiteral("Udhaar"), true, khata::debtRed(), [this] {
        if (const CustomerModel *shown = customer())
            GiveUdhaarModal::show(this, m_scope, *shown);
    });
    add("detailPayButton", ui::Icon::rupee, QStringLiteral("Pay"), false, khata::paidGreen(), [this] {
        if (const CustomerModel *shown = customer())
            RecordPaymentModal::show(this, m_scope, *shown);
    });
    layout->addLayout(actions);
    auto *line = new QFrame(bar);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::divider(this))));
    layout->addWidget(line);
    auto *nav = new QHBoxLayout;
    nav->setContentsMargins(0, 4, 0, 4);
    const AppLocalizations texts = l10n(this);
    for (int i = 0; i < 5; ++i) {
        const NavEntry &entry = kNav[i];
        const bool selected = i == 1;
        const QColor colour = selected ? themeColors::readable(this, AppColors::primary) : themeColors::muted(this);
        // Entries 1 to 3 have localised words; 0 and 4 fall through to the table's own label.
        const QString text = i == 1 ? texts.khata() : i == 2 ? texts.products() : i == 3 ? texts.dashboard()
                                                                                       : QString::fromLatin1(entry.label);
        auto *button = new QToolButton(bar);
        button->setObjectName(QStringLiteral("detailNav%1").arg(i));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(ui::Icons::icon(entry.icon, colour));
        button->setIconSize(QSize(22, 22));
        button->setText(text);
        button->setAutoRaise(true);
        button->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: %2px; font-weight: %3; border: none; }")
                                  .arg(themeColors::css(colour)).arg(selected ? 11 : 10).arg(selected ? 700 : 400));
        const QString route = QString::fromLatin1(entry.route);
        connect(button, &QToolButton::clicked, this, [this, route] { m_router.go(route); });
        nav->addWidget(button, 1);
    }
    layout->addLayout(nav);
    return bar;
}

// Creates a link for the balance and offers it on WhatsApp, else through the general share dialog.
// `self` must point to a live page at the call, as it does from the button, and is tested again
// after each wait before it is used.
QCoro::Task<> CustomerDetailScreen::sendPaymentLink(QPointer<CustomerDetailScreen> self)
{
    const CustomerModel *shown = self->customer();
    if (!shown)
        co_return;
    QPointer<QWidget> screen = self->window();
    // A copy, because the provider can replace its value during the waits; the amount and the name
    // shared are then those the link was made for.
    const CustomerModel c = *shown;
    std::optional<QString> shop = khata::signedInShopName(self->m_scope);
    ui::SnackBarOptions busy;
    busy.duration = std::chrono::seconds(2);
    busy.leading = [](QWidget *parent) {
        auto *spinner = new ui::Spinner(parent);
        spinner->setColor(Qt::white);
        spinner->setFixedSize(16, 16);
        return spinner;
    };
    ui::showSnackBar(self, QStringLiteral("Creating payment link..."), busy);
    // The calls take their text by move, so each gets a copy of its own and `c` and `shop` stay
    // whole for the sharing further down.
    QString name = c.name();
    QString phone = c.phone();
    std::optional<QString> shopArgument = shop;
    const PaymentLinkResult result = co_await PaymentLinkService::createPaymentLink(std::move(name), std::move(phone),
                                                                                 std::move(shopArgument), c.balance());
    // A page left during the creation ends the matter here, with neither a share nor a message.
    if (!self)
        co_return;
    // Success with an empty link counts as a failure and goes on to the message below, which has
    // its own words for an empty error text.
    if (result.success() && !result.paymentLink().isEmpty()) {
        QString whatsAppName = c.name();
        QString whatsAppPhone = c.phone();
        QString link = result.paymentLink();
        std::optional<QString> whatsAppShop = shop;
        const bool opened = co_await PaymentLinkService::shareViaWhatsApp(std::move(whatsAppName), std::move(whatsAppPhone),
                                                                          std::move(link), std::move(whatsAppShop), c.balance());
        // The general share is the fallback when WhatsApp did not open, and it needs the page as
        // its owner, so it is skipped once the page has gone.
        if (!opened && self) {
            QString shareName = c.name();
            QString shareLink = result.paymentLink();
            std::optional<QString> shareShop = shop;
            co_await PaymentLinkService::shareGeneric(self, std::move(shareName), std::move(shareLink), std::move(shareShop),
                                                      c.balance());
        }
        co_return;
    }
    if (screen)
        ui::showSnackBar(screen, result.error().isEmpty() ? QStringLiteral("Failed to create payment link") : result.error(),
                         coloured(khata::debtRed()));
}

QCoro::Task<> CustomerDetailScreen::sendWhatsAppReminder(QPointer<CustomerDetailScreen> self)
{
    const CustomerModel *shown = self->customer();
    if (!shown)
        co_return;
    const CustomerModel c = *shown;
    try {
        const QString text = PaymentLinkService::balanceReminder(c.name(), c.balance(), khata::signedInShopName(self->m_scope));
        const QUrl app = PaymentLinkService::whatsAppAppUrl(c.phone(), text);
        // The question takes its address by move; `app` has to stay whole, as it is opened
        // afterwards.
        QUrl asked = app;
        const bool hasApp = co_await os::Desktop::canOpenUrl(std::move(asked));
        // The choice rests on the answer to canOpenUrl(): with an application for the address it
        // is opened, without one the web address is.
        const bool opened = hasApp ? os::Desktop::openUrl(app) : os::Desktop::openUrl(PaymentLinkService::whatsAppWebUrl(c.phone(), text));
        // Thrown to reach the handler below, so that a refusal to open and an exception from the
        // calls above end in the same message.
        if (!opened)
            throw std::runtime_error("no application opened WhatsApp");
    } catch (const std::exception &) {
        if (self)
            ui::showSnackBar(self, QStringLiteral("Could not open WhatsApp"), coloured(khata::debtRed()));
    }
}

// Asks first, then deletes, refreshes the list and leaves the page. What is needed after the waits
// (scope, router, id, window) is taken from the page beforehand, since the page may be gone by
// then; scope and router are references and have to outlive it.
QCoro::Task<> CustomerDetailScreen::confirmDelete(QPointer<CustomerDetailScreen> self)
{
    const CustomerModel *shown = self->customer();
    if (!shown)
        co_return;
    QPointer<QWidget> screen = self->window();
    state::AppScope &scope = self->m_scope;
    Navigator &router = self->m_router;
    const QString id = self->m_customerId;
    QString customerName = shown->name();
    const bool confirmed = co_await khata::confirmCustomerDelete(self, std::move(customerName));
    // A page that closed while the question was open counts as a refusal: nothing is deleted.
    if (!confirmed || !self)
        co_return;
    try {
        const KhataService service = khataServiceProvider(scope).value();
        QString customerId = id;
        co_await service.deleteCustomer(std::move(customerId));
        // Done whether or not the page still exists, because the list belongs to other screens as
        // well.
        customersProvider(scope).invalidate();
        // Back to the page below (the ledger that pushed this one), else to the ledger list; a
        // page left meanwhile stays where the user went.
        if (self && (!router.canPop() || !router.pop()))
            router.go(QStringLiteral("/khata"));
        // Shown on the window, because the page has just been left and could not carry the
        // message.
        if (screen)
            ui::showSnackBar(screen, QStringLiteral("Customer deleted successfully"), coloured(khata::paidGreen()));
    } catch (const std::exception &error) {
        const QString why = plainFailureText(error, QStringLiteral("Customer deletion"));
        if (screen)
            ui::showSnackBar(screen, QStringLiteral("Failed to delete customer: ") + why, coloured(khata::debtRed()));
    }
}

} // namespace tolvex
