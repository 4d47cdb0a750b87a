/*
 * Builds the dialog that offers the ways to send one bill and runs the one that is picked. The
 * constructor lays out a title, a spinner, an empty list and a Close button, then starts
 * loadPhone(), which stores the phone and has showOptions() fill the list. A tapped option goes
 * through runShare(), which awaits a BillShareService coroutine and then accepts the dialog. Both
 * coroutines can outlast the dialog, so they hold it by QPointer and test it again after their
 * wait.
 */
#include "features/billing/widgets/bill_share_popup.h"

#include "core/design/app_colors.h"
#include "core/services/demo_data_service.h"
#include "core/services/offline_storage_service.h"
#include "features/billing/models/bill_records.h"
#include "features/billing/services/bill_share_service.h"
#include "platform/async/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

namespace {
const QColor kShareWhatsAppGreen(0x25, 0xD3, 0x66);
const QColor kShareSmsBlue(0x21, 0x96, 0xF3);
const QColor kSharePdfRed(0xEF, 0x44, 0x44);

QFrame *sharePopupDivider(QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::divider(parent))));
    return divider;
}
} // namespace

BillSharePopup::BillSharePopup(BillModel bill, QString shopName, PhoneLoader loadPhone, QWidget *context)
    : ui::ModalDialog(context, ui::DialogOptions{.maxWidth = 400}), m_bill(std::move(bill)), m_shopName(std::move(shopName))
{
    setObjectName(QStringLiteral("billSharePopup"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(20, 20, 20, 12);
    layout->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(panel());
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::share, AppColors::primary, 22, devicePixelRatioF()));
    // The bill named as the bills' list names the row it is opened from ("#INV-2026-1002").
    auto *title = new QLabel(QStringLiteral("Share Bill ") + billRecords::billReference(m_bill), panel());
    title->setObjectName(QStringLiteral("billShareTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    titleRow->addWidget(icon);
    titleRow->addSpacing(8);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    auto *spinner = new ui::Spinner(panel());
    spinner->setObjectName(QStringLiteral("billShareSpinner"));
    spinner->setDiameter(28);
    m_spinner = spinner;
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    // Left empty here, between the spinner and the Close row, so that the options added later
    // appear in that place.
    m_list = new QVBoxLayout;
    m_list->setSpacing(2);
    layout->addLayout(m_list);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), panel());
    close->setObjectName(QStringLiteral("billShareClose"));
    close->setProperty("variant", QStringLiteral("text"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, &ModalDialog::reject);
    actions->addWidget(close);
    layout->addLayout(actions);

    // Keep this last. A QCoro task starts running at once, and for a bill without a customer id
    // loadPhone() never suspends, so showOptions() can run before this constructor returns and
    // needs m_spinner and m_list set. The call is qualified because the parameter loadPhone hides
    // the method of that name.
    async::fireAndForget(BillSharePopup::loadPhone(this, std::move(loadPhone)), QStringLiteral("Share bill"));
}

BillSharePopup::~BillSharePopup() = default;

// The popup deletes itself after it finishes, so a caller that keeps the returned pointer must
// expect it to go. deleteLater waits for the event loop, as the popup is still emitting its own
// signal at that point. The base open() is named in full because this static open() hides it.
BillSharePopup *BillSharePopup::open(BillModel bill, QString shopName, PhoneLoader loadPhone, QWidget *context)
{
    auto *popup = new BillSharePopup(std::move(bill), std::move(shopName), std::move(loadPhone), context);
    connect(popup, &ui::ModalDialog::finished, popup, &QObject::deleteLater);
    popup->ui::ModalDialog::open();
    return popup;
}

// Demo or real storage is settled here, when the loader is made, not when it runs. Neither lambda
// captures anything, which matters for a coroutine: captures live in the lambda object and not in
// the coroutine's frame. A customer without a number may give an empty string instead of none;
// hasPhone() treats the two alike.
BillSharePopup::PhoneLoader BillSharePopup::storePhoneLoader(bool demo)
{
    if (demo) {
        return [](QString customerId) -> QCoro::Task<std::optional<QString>> {
            const std::optional<CustomerModel> customer = DemoDataService::getCustomer(customerId);
            co_return customer ? std::optional<QString>(customer->phone()) : std::nullopt;
        };
    }
    return [](QString customerId) -> QCoro::Task<std::optional<QString>> {
        const std::optional<CustomerModel> customer = co_await OfflineStorageService::getCachedCustomerAsync(customerId);
        co_return customer ? std::optional<QString>(customer->phone()) : std::nullopt;
    };
}

// Static, with the popup passed as a QPointer, because the dialog may be closed and deleted during
// the read. The loader is taken by value so that it stays in this coroutine's frame until the
// awaited task is done. Before the wait, self is used unchecked: the constructor that makes the
// call is still running then.
QCoro::Task<> BillSharePopup::loadPhone(QPointer<BillSharePopup> self, PhoneLoader loader)
{
    std::optional<QString> phone;
    const QString customerId = self->m_bill.customerId().value_or(QString());
    // No customer id or an empty loader skips the read, and the phone stays none.
    if (!customerId.isEmpty() && loader) {
        try {
            phone = co_await loader(customerId);
        } catch (const std::exception &) {
            phone.reset(); // a failed read offers what needs no phone
        }
    }
    // The popup may have been deleted during the wait, so no member is touched before this test.
    if (!self)
        co_return;
    self->m_phone = phone;
    self->m_loading = false;
    self->showOptions();
}

QList<QPushButton *> BillSharePopup::options() const { return m_options; }

QWidget *BillSharePopup::shareContext() const
{
    // A share closes this popup once it has handed the bill on, and a question goes with whoever
    // asked it: the share dialog is asked by the page below, so that it stays when this goes.
    return askedBy() ? askedBy() : window();
}

// Adds one row to the list and to m_options, through which setBusy() reaches it. The icon is a
// ui::Icon value passed as an int and cast back below. The row is a button without text of its
// own; labels in a layout inside it draw the content.
QPushButton *BillSharePopup::addOption(const QString &objectName, int icon, const QColor &color, const QString &title,
                                       const QString &subtitle, std::function<void()> onTap)
{
    auto *row = new QPushButton(panel());
    row->setObjectName(objectName);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(52);
    row->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; background: transparent; text-align: left; }"
                                      "QPushButton:hover { background: %1; }")
                           .arg(themeColors::css(themeColors::withAlpha(color, 0.06))));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 6, 8, 6);
    line->setSpacing(12);
    auto *tile = new QLabel(row);
    tile->setFixedSize(36, 36);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(themeColors::css(themeColors::withAlpha(color, 0.12))));
    tile->setPixmap(ui::Icons::pixmap(ui::Icon(icon), color, 20, devicePixelRatioF()));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *titleLabel = ui::textLabel(title, row);
    titleLabel->setStyleSheet(QStringLiteral("font-weight: 600;"));
    auto *subtitleLabel = ui::textLabel(subtitle, row);
    subtitleLabel->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(themeColors::css(themeColors::muted(this))));
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    auto *chevron = new QLabel(row);
    chevron->setPixmap(ui::Icons::pixmap(ui::Icon::chevronRight, themeColors::muted(this), 18, devicePixelRatioF()));
    // Without this the labels would be the widgets under the pointer; with it, clicks anywhere on
    // the row go straight to the button.
    for (QLabel *label : {tile, titleLabel, subtitleLabel, chevron})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(tile);
    line->addLayout(texts, 1);
    line->addWidget(chevron);
    connect(row, &QPushButton::clicked, this, std::move(onTap));
    m_list->addWidget(row);
    m_options << row;
    return row;
}

// Runs once, after the phone read. Nothing empties the list first, so a second call would add
// every option again.
void BillSharePopup::showOptions()
{
    m_spinner->hide();
    if (hasPhone()) {
        const QString phone = *m_phone;
        addOption(QStringLiteral("billShareWhatsApp"), int(ui::Icon::chat), kShareWhatsAppGreen, QStringLiteral("WhatsApp"), phone, [this, phone] {
            // The share gets its own copies of the bill, phone and shop name, so its data does not
            // depend on the popup living on.
            runShare(true, [bill = m_bill, phone, shop = m_shopName, self = QPointer<BillSharePopup>(this)] {
                return BillShareService::shareViaWhatsApp(bill, shop, self ? self->shareContext() : nullptr, phone);
            });
        });
        addOption(QStringLiteral("billShareSms"), int(ui::Icon::sms), kShareSmsBlue, QStringLiteral("SMS"), phone, [this, phone] {
            // False here: an SMS share leaves the options enabled while it runs, unlike the other
            // three.
            runShare(false, [bill = m_bill, phone, shop = m_shopName, self = QPointer<BillSharePopup>(this)] {
                return BillShareService::shareViaSms(bill, phone, shop, self ? self->shareContext() : nullptr);
            });
        });
        m_list->addWidget(sharePopupDivider(panel()));
    }
    addOption(QStringLiteral("billSharePdf"), int(ui::Icon::document), kSharePdfRed, QStringLiteral("Download PDF"),
              QStringLiteral("Save or print invoice"), [this] {
                  runShare(true, [bill = m_bill, shop = m_shopName, self = QPointer<BillSharePopup>(this)] {
                      return BillShareService::downloadPdf(bill, shop, self ? self->shareContext() : nullptr);
                  });
              });
    m_list->addWidget(sharePopupDivider(panel()));
    addOption(QStringLiteral("billShareMore"), int(ui::Icon::share), AppColors::primary, QStringLiteral("More..."),
              QStringLiteral("Share via other apps"), [this] {
                  runShare(true, [bill = m_bill, shop = m_shopName, self = QPointer<BillSharePopup>(this)] {
                      return BillShareService::shareGeneral(bill, shop, self ? self->shareContext() : nullptr);
                  });
              });
    // Brings the new buttons in line with the busy flag, which setBusy() could not apply before
    // they existed.
    setBusy(m_busy);
}

void BillSharePopup::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *option : std::as_const(m_options))
        option->setEnabled(!busy);
}

// Starts the share and closes the popup when it returns. With busy set, the options are disabled
// meanwhile, and further calls are dropped by the test on m_busy.
void BillSharePopup::runShare(bool busy, std::function<QCoro::Task<>()> share)
{
    if (m_busy)
        return;
    if (busy)
        setBusy(true);
    QPointer<BillSharePopup> self(this);
    // The lambda captures nothing and takes all it needs as parameters, which are copied or moved
    // into the coroutine's frame. Captures would die with this temporary lambda at the end of the
    // statement, while the coroutine may still be suspended. The frame also keeps run, and the
    // bill copied into it, alive until the share is done.
    async::fireAndForget([](std::function<QCoro::Task<>()> run, QPointer<BillSharePopup> self, bool busy) -> QCoro::Task<> {
        co_await run();
        // The user may have pressed Close, or another share may have finished first; a popup that
        // is gone or no longer open must not be accepted.
        if (!self || !self->isOpen())
            co_return;
        // Only a share that set the flag clears it, so an SMS ending does not enable options that
        // another share has disabled.
        if (busy)
            self->setBusy(false);
        self->accept();
    }(std::move(share), self, busy), QStringLiteral("Share bill"));
}

} // namespace tolvex
