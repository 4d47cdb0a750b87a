/*
 * Shows one customer beside the ledger and runs the commands on that customer. The constructor
 * builds the widgets once, then takes two provider members for the customer id, one for the
 * customer and one for the entries. Their changed signals drive showCustomer and showEntries,
 * which each turn a stack to its loading, message or data page. The buttons keep no copy of the
 * customer: they read the provider's value at the click and do nothing while there is none.
 * Deletion is a coroutine that can outlive the panel, so it copies what it needs before it waits.
 */
#include "features/khata/widgets/customer_detail_panel.h"

#include "core/design/app_colors.h"
#include "core/services/payment_link_service.h"
#include "core/utils/formatters.h"
#include "core/utils/plain_failure.h"
#include "features/khata/widgets/add_customer_modal.h"
#include "features/khata/widgets/customer_list.h"
#include "features/khata/widgets/give_udhaar_modal.h"
#include "features/khata/widgets/khata_widgets.h"
#include "features/khata/widgets/record_payment_modal.h"
#include "platform/async/async.h"
#include "platform/log/debug_log.h"
#include "platform/os/desktop.h"
#include "platform/state/app_scope.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

namespace customer_panel_impl {

QLabel *centred(const QString &text, QWidget *parent)
{
    auto *label = ui::textLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace customer_panel_impl

using namespace customer_panel_impl;

// The widgets must all exist before the providers are read at the end, because showCustomer and
// showEntries write straight into the labels, the stacks and the list model. The customer id is
// set here and nowhere else, so showing another customer takes another panel. The scope is held by
// reference and has to outlive the panel.
CustomerDetailPanel::CustomerDetailPanel(state::AppScope &scope, QString customerId, std::function<void()> onDeleted,
                                         QWidget *parent)
    : QWidget(parent), m_scope(scope), m_customerId(std::move(customerId)), m_onDeleted(std::move(onDeleted))
{
    // The style sheet below selects by this name, which keeps the border and radius off the child
    // widgets. A QWidget subclass paints a style sheet background only with WA_StyledBackground
    // set.
    setObjectName(QStringLiteral("customerDetailPanel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#customerDetailPanel { background: %1; border-radius: 16px; border: 1px solid %2; }")
                      .arg(themeColors::css(themeColors::card(this)), themeColors::css(themeColors::divider(this))));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The order of addWidget fixes the page numbers that showCustomer uses: 0 loading, 1 message,
    // 2 content. The content page is added last, near the end of the constructor.
    m_states = new QStackedWidget(this);
    outer->addWidget(m_states);
    m_states->addWidget(new LoadingIndicator(m_states));
    m_stateText = centred(QString(), m_states);
    m_stateText->setObjectName(QStringLiteral("panelStateText"));
    m_states->addWidget(m_stateText);

    auto *content = new QWidget(m_states);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Header.
    auto *header = new QHBoxLayout;
    // The last action keeps clear of the panel's rounded edge; the actions close together, so
    // that the header still fits a tablet's panel beside the list.
    header->setContentsMargins(16, 12, 8, 12);
    header->setSpacing(6);
    m_avatar = new khata::Avatar(20, content);
    header->addWidget(m_avatar);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    // Broken onto a second line where a tablet's panel leaves it less than its width.
    m_name = ui::textLabel(content);
    m_name->setWordWrap(true);
    m_name->setObjectName(QStringLiteral("panelName"));
    QFont bold = m_name->font();
    bold.setBold(true);
    bold.setPixelSize(17);
    m_name->setFont(bold);
    // A word-wrapped label can be squeezed very narrow by its neighbours; this floor keeps some
    // room for the name.
    m_name->setMinimumWidth(40);
    names->addWidget(m_name);
    m_phone = ui::textLabel(content);
    m_phone->setObjectName(QStringLiteral("panelPhone"));
    names->addWidget(m_phone);
    header->addLayout(names, 1);
    // The actions close together, so that the name and phone keep their room in a tablet's panel
    // beside the list.
    auto *icons = new QHBoxLayout;
    icons->setSpacing(0);
    header->addLayout(icons);
    // Captures by reference, which is sound because it is called only inside this constructor. The
    // handler passed in is moved into the connection and outlives this scope, so it may capture
    // `this` but no local variable.
    auto addIcon = [&](ui::Icon icon, const QColor &colour, const QString &tip, const char *name, std::function<void()> run) {
        auto *button = new ui::IconButton(icon, themeColors::readable(this, colour), 22, content);
        button->setObjectName(QLatin1String(name));
        button->setToolTip(tip);
        button->setPadding(5);
        connect(button, &QAbstractButton::clicked, this, std::move(run));
        icons->addWidget(button);
    };
    addIcon(ui::Icon::chat, khata::whatsAppGreen(), QStringLiteral("WhatsApp"), "panelWhatsAppButton", [this] { openWhatsApp(); });
    addIcon(ui::Icon::phone, AppColors::primary, QStringLiteral("Call"), "panelCallButton", [this] { makeCall(); });
    // The value is tested twice: the pointer is null when the provider has no value, and the
    // optional behind it is empty when there is no such customer. The customer is read at the
    // click, so the form starts from the latest details.
    addIcon(ui::Icon::edit, themeColors::onSurfaceVariant(this), QStringLiteral("Edit Details"), "panelEditButton", [this] {
        if (const auto *value = m_customer->value().valueOrNull(); value && *value)
            AddCustomerModal::show(this, m_scope, **value);
    });
    // Turning `this` into a QPointer at the call lets the coroutine notice when the panel is
    // destroyed while the question is open.
    icons->addWidget(khata::customerMenuButton(QStringLiteral("panelMenuButton"), QStringLiteral("panelDeleteAction"),
                                                [this] { async::fireAndForget(confirmDelete(this), QStringLiteral("Delete customer")); },
                                                content));
    layout->addLayout(header);

    auto divider = [&] {
        auto *line = new QFrame(content);
        line->setFrameShape(QFrame::HLine);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::divider(this))));
        layout->addWidget(line);
    };
    divider();
    auto *outstandingRow = new QHBoxLayout;
    outstandingRow->setContentsMargins(20, 14, 20, 14);
    outstandingRow->addWidget(new QLabel(QStringLiteral("Current Outstanding"), content), 1);
    m_outstanding = new QLabel(content);
    m_outstanding->setObjectName(QStringLiteral("panelOutstanding"));
    QFont big = m_outstanding->font();
    big.setBold(true);
    big.setPixelSize(20);
    m_outstanding->setFont(big);
    outstandingRow->addWidget(m_outstanding);
    layout->addLayout(outstandingRow);
    divider();

    auto *historyLabel = new QLabel(QStringLiteral("HISTORY"), content);
    historyLabel->setContentsMargins(20, 12, 20, 6);
    QFont caption = historyLabel->font();
    caption.setPixelSize(11);
    caption.setBold(true);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    historyLabel->setFont(caption);
    layout->addWidget(historyLabel);
    // A second stack inside the content page, with the same numbering: 0 loading, 1 message, 2
    // list. The history can therefore still be loading, or have failed, while the header and
    // balance already show.
    m_history = new QStackedWidget(content);
    m_history->addWidget(new LoadingIndicator(m_history));
    m_historyText = centred(QString(), m_history);
    m_historyText->setObjectName(QStringLiteral("panelHistoryText"));
    m_history->addWidget(m_historyText);
    m_model = new TransactionListModel(this);
    m_list = new QListView(m_history);
    m_list->setObjectName(QStringLiteral("panelHistory"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new TransactionRowDelegate(TransactionRowDelegate::Style::panel, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lets the view measure one row for all of them. This holds because
    // TransactionRowDelegate::sizeHint depends on the style alone and not on the entry.
    m_list->setUniformItemSizes(true);
    m_history->addWidget(m_list);
    layout->addWidget(m_history, 1);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(16, 12, 16, 16);
    actions->setSpacing(12);
    const QColor giveRed = themeColors::readable(this, khata::debtRed());
    auto *give = new QPushButton(ui::Icons::icon(ui::Icon::removeCircle, giveRed), QStringLiteral("Give Udhaar"), content);
    give->setObjectName(QStringLiteral("panelGiveUdhaarButton"));
    give->setMinimumHeight(44);
    // One arg call fills both places marked %1, so the text and the border share the colour.
    give->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1.5px solid %1; border-radius: 10px; background: transparent;"
                                       " padding: 0 12px; font-weight: 600; }")
                            .arg(giveRed.name()));
    auto *receive = new QPushButton(ui::Icons::icon(ui::Icon::checkCircle, Qt::white), QStringLiteral("Receive Pay"), content);
    receive->setObjectName(QStringLiteral("panelReceivePayButton"));
    receive->setMinimumHeight(44);
    receive->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 10px; padding: 0 12px; font-weight: 600; }")
                               .arg(themeColors::fillForWhite(khata::paidGreen()).name()));
    connect(give, &QPushButton::clicked, this, [this] {
        if (const auto *value = m_customer->value().valueOrNull(); value && *value)
            GiveUdhaarModal::show(this, m_scope, **value);
    });
    connect(receive, &QPushButton::clicked, this, [this] {
        if (const auto *value = m_customer->value().valueOrNull(); value && *value)
            RecordPaymentModal::show(this, m_scope, **value);
    });
    actions->addWidget(give, 1);
    actions->addWidget(receive, 1);
    layout->addLayout(actions);
    m_states->addWidget(content);

    // The members are kept as shared pointers for the panel's life, since the show methods and the
    // commands read their values again later.
    m_customer = customerProvider(scope).get(m_customerId);
    m_entries = customerTransactionsProvider(scope).get(m_customerId);
    connect(m_customer.get(), &state::ProviderBase::changed, this, &CustomerDetailPanel::showCustomer);
    connect(m_entries.get(), &state::ProviderBase::changed, this, &CustomerDetailPanel::showEntries);
    // The signals report only later changes, so a value that is already there has to be drawn by
    // hand once.
    showCustomer();
    showEntries();
}

// Redraws the header and balance from the provider's current value. Loading is settled first, then
// failure or absence, and the labels are filled only when a customer is present; until then the
// content page stays hidden.
void CustomerDetailPanel::showCustomer()
{
    const auto &value = m_customer->value();
    if (value.isLoading()) {
        m_states->setCurrentIndex(0);
        return;
    }
    // hasError comes first in the test, so the value is not read after a failure. No error but an
    // empty optional means that the customer was not found.
    if (value.hasError() || !value.value()) {
        m_stateText->setText(value.hasError() ? QStringLiteral("Error loading customer") : QStringLiteral("Customer not found"));
        m_states->setCurrentIndex(1);
        return;
    }
    const CustomerModel &c = *value.value();
    const QColor colour = khata::avatarColorOf(c.name());
    m_avatar->set(khata::initialsOf(c.name()), colour, themeColors::withAlpha(colour, 0.15));
    m_name->setText(c.name());
    // Qt shows a tool tip that looks like markup as rich text, so the name goes through
    // plainToolTip instead of being set directly.
    m_name->setToolTip(ui::plainToolTip(c.name()));
    m_phone->setText(QStringLiteral("+91 ") + Formatters::phoneShort(c.phone()));
    // Only a balance above zero counts as due. With 250 owed the sum is shown in the debt colour;
    // with 0, or an advance stored as -250, the text is ₹0 in the paid colour.
    const bool due = c.balance().isPositive();
    m_outstanding->setText(due ? Formatters::currencyExact(c.balance()) : QStringLiteral("₹0"));
    m_outstanding->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::readable(this, due ? khata::debtRed() : khata::paidGreen()).name()));
    m_states->setCurrentIndex(2);
}

// Chooses the history page. The model is filled only for a non-empty result; in the other cases it
// keeps its earlier rows, hidden behind the loading or message page.
void CustomerDetailPanel::showEntries()
{
    const auto &value = m_entries->value();
    if (value.isLoading()) {
        m_history->setCurrentIndex(0);
    } else if (value.hasError() || value.value().empty()) {
        m_historyText->setText(value.hasError() ? QStringLiteral("Error loading transactions") : QStringLiteral("No transactions yet"));
        m_history->setCurrentIndex(1);
    } else {
        m_model->setEntries(value.value());
        m_history->setCurrentIndex(2);
    }
}

// Opens a chat with the customer's number. A positive balance adds a reminder text with the name,
// sum and shop name; otherwise the text is empty. If no application takes the address, the failure
// is only logged.
void CustomerDetailPanel::openWhatsApp()
{
    const auto *value = m_customer->value().valueOrNull();
    if (!value || !*value)
        return;
    const CustomerModel &c = **value;
    const QString text = c.balance().isPositive() ? PaymentLinkService::balanceReminder(c.name(), c.balance(), khata::signedInShopName(m_scope)) : QString();
    if (!os::Desktop::openUrl(PaymentLinkService::whatsAppWebUrl(c.phone(), text)))
        debugLog::failure(QStringLiteral("Khata"), QStringLiteral("Error opening WhatsApp: no application opened the address"));
}

void CustomerDetailPanel::makeCall()
{
    const auto *value = m_customer->value().valueOrNull();
    if (value && *value)
        khata::callCustomer(this, (*value)->phone());
}

// Must be entered with a living panel, since the first lines use it unchecked. After the first
// co_await the panel may be gone, so it is tested again before each later use.
QCoro::Task<> CustomerDetailPanel::confirmDelete(QPointer<CustomerDetailPanel> panel)
{
    const auto *value = panel->m_customer->value().valueOrNull();
    if (!value || !*value)
        co_return;
    // The window is what carries the final message, and it may outlast the panel. It can close
    // too, hence the weak pointer and the tests before each snack bar.
    QPointer<QWidget> screen = panel->window();
    state::AppScope &scope = panel->m_scope;
    const QString id = panel->m_customerId;
    // Copied now because `value` points into the provider's state, which may change or go while
    // the question is open. Do not use that pointer below the co_await.
    QString customerName = (*value)->name();
    const bool confirmed = co_await khata::confirmCustomerDelete(panel, std::move(customerName));
    if (!confirmed || !panel)
        co_return;
    try {
        const KhataService service = khataServiceProvider(scope).value();
        QString customerId = id;
        co_await service.deleteCustomer(std::move(customerId));
        // A panel that was closed meanwhile (another customer chosen, the page left) has nothing
        // to clear: its ledger screen has moved on.
        if (panel && panel->m_onDeleted)
            panel->m_onDeleted();
        // Runs even when the panel has gone, because the deletion took place all the same. It
        // comes after the callback, so the owner has been told before the customer list is
        // invalidated. Nothing from here on touches the panel, which the callback may have caused
        // to close.
        customersProvider(scope).invalidate();
        ui::SnackBarOptions done;
        done.backgroundColor = khata::paidGreen();
        if (screen)
            ui::showSnackBar(screen, QStringLiteral("Customer deleted successfully"), done);
    } catch (const std::exception &error) {
        ui::SnackBarOptions failure;
        failure.backgroundColor = khata::debtRed();
        const QString why = plainFailureText(error, QStringLiteral("Customer deletion"));
        if (screen)
            ui::showSnackBar(screen, QStringLiteral("Failed to delete customer: ") + why, failure);
    }
}

} // namespace tolvex
