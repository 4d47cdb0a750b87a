/*
 * Runs a single expense entry from form to storage. The constructor builds the controls once, and
 * two of them start coroutines: the date button runs pickDate, which changes m_date, and the save
 * button runs saveExpense, which checks the amount, locks the buttons through setSaving, builds
 * the record and stores it. Both coroutines hold the popup in a QPointer, because it can be closed
 * and deleted while they wait, so it has to be tested again after a wait. m_date is the one form
 * value kept outside the controls; the others are read from them at the moment of saving.
 */
#include "features/billing/screens/bills_history_widgets.h"

#include "core/design/app_colors.h"
#include "core/services/demo_data_service.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/formatters.h"
#include "core/utils/id_generator.h"
#include "core/utils/plain_failure.h"
#include "features/billing/providers/billing_provider.h"
#include "features/products/providers/products_provider.h"
#include "features/dashboard/providers/report_providers.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "platform/ui/text_limit.h"
#include "shared/widgets/app_text_field.h"
#include "shared/widgets/theme_colors.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QtMath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace tolvex {

namespace {

const QColor kExpenseErrorRed(0xEF, 0x44, 0x44);

QLabel *expenseCaption(const QString &text, QWidget *parent)
{
    auto *label = ui::textLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 500;"));
    return label;
}

// The locale is fixed, so the button reads the same on every system, for example "Jan 05, 2025",
// whatever language the machine uses.
QString expenseDateText(Timestamp at)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(at.localDate(), QStringLiteral("MMM dd, yyyy"));
}

// 450 wide from a 500-wide window, else nine tenths of the window.
ui::DialogOptions expenseDialogOptions(QWidget *context)
{
    ui::DialogOptions options;
    options.maxWidth = 450;
    // Without a context or its window, 1024 stands in, which takes the wide branch and leaves only
    // the 450 limit.
    const int width = context && context->window() ? context->window()->width() : 1024;
    // The margin applies to both sides: a window 400 wide gets 20 on each, leaving 360. At 500
    // nine tenths is exactly 450, so the width does not jump where the two rules meet.
    if (width < 500)
        options.horizontalMargin = std::max(1, int(std::lround(width * 0.05)));
    return options;
}

} // namespace

// The snack bar host is looked up from the context here and kept, because messages are shown after
// the popup has closed. m_date starts at the present moment, so an expense whose day is never
// picked carries the time the popup was opened, not the time of the save.
AddExpensePopup::AddExpensePopup(state::AppScope &scope, QWidget *context)
    : ui::ModalDialog(context, expenseDialogOptions(context)), m_scope(scope), m_host(ui::SnackBarHost::of(context)),
      m_date(Clock::now())
{
    setObjectName(QStringLiteral("addExpensePopup"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);

    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(panel());
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::receipt, AppColors::primary, 24, devicePixelRatioF()));
    auto *title = new QLabel(QStringLiteral("Add Expense"), panel());
    title->setObjectName(QStringLiteral("addExpenseTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    auto *close = new ui::IconButton(ui::Icon::close, themeColors::onSurface(context), 20, panel());
    close->setObjectName(QStringLiteral("addExpenseClose"));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, this, &ModalDialog::reject); // works during a save too
    titleRow->addWidget(icon);
    titleRow->addSpacing(8);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(close);
    layout->addLayout(titleRow);

    AppTextFieldConfig amountConfig;
    amountConfig.label = QStringLiteral("Amount *");
    amountConfig.keyboardType = KeyboardType::decimal;
    amountConfig.prefixText = QStringLiteral("₹ ");
    // The field and any direct caller share this one static rule, so the text saveExpense parses
    // has passed the same test.
    amountConfig.validator = &AddExpensePopup::amountProblem;
    m_amount = new AppTextField(std::move(amountConfig), panel());
    m_amount->setObjectName(QStringLiteral("addExpenseAmount"));
    // Its message comes with a press of "Save Expense": the popup, centred on the window, does
    // not grow under the pointer then.
    m_amount->reserveMessageLine();
    layout->addWidget(m_amount);

    layout->addWidget(expenseCaption(QStringLiteral("Category"), panel()));
    m_category = new QComboBox(panel());
    m_category->setObjectName(QStringLiteral("addExpenseCategory"));
    for (const ExpenseCategory category : ExpenseCategory::values())
        m_category->addItem(category.emoji() + QLatin1Char(' ') + category.displayName(), int(category));
    // The default is found by its value rather than its position, so the order of the categories
    // can change without changing the default.
    m_category->setCurrentIndex(m_category->findData(int(ExpenseCategory::other)));
    m_category->setMinimumHeight(40);
    layout->addWidget(m_category);

    layout->addWidget(expenseCaption(QStringLiteral("Description (optional)"), panel()));
    m_description = new QPlainTextEdit(panel());
    m_description->setObjectName(QStringLiteral("addExpenseDescription"));
    m_description->setTabChangesFocus(true);
    ui::takeTextDrops(m_description);
    // Two whole lines inside the padding its style gives it (the view counts a line as shown
    // with a pixel to spare): an empty description shows no scroll bar, a third line scrolls.
    m_description->ensurePolished();
    // The margins are read only after ensurePolished, since the style sheet's padding is not in
    // them before the style is applied.
    const QMargins padding = m_description->contentsMargins();
    // With a line spacing of 17 and a document margin of 4 this gives 34 + 8 + 2 = 44, plus the
    // padding. A change of font or padding carries through by itself.
    m_description->setFixedHeight(m_description->fontMetrics().lineSpacing() * 2 + qCeil(2 * m_description->document()->documentMargin()) + 2
                                  + padding.top() + padding.bottom());
    layout->addWidget(m_description);

    auto *pair = new QHBoxLayout;
    pair->setSpacing(12);
    auto *paymentColumn = new QVBoxLayout;
    paymentColumn->addWidget(expenseCaption(QStringLiteral("Payment Method"), panel()));
    m_payment = new QComboBox(panel());
    m_payment->setObjectName(QStringLiteral("addExpensePayment"));
    // Cash comes first and so is selected at the start, as a combo box selects the first item
    // added to it. The item data holds the number that saveExpense turns back into a method.
    for (const PaymentMethod method : {PaymentMethod(PaymentMethod::cash), PaymentMethod(PaymentMethod::upi)})
        m_payment->addItem(method.emoji() + QLatin1Char(' ') + method.displayName(), int(method));
    m_payment->setMinimumHeight(40);
    paymentColumn->addWidget(m_payment);
    auto *dateColumn = new QVBoxLayout;
    dateColumn->addWidget(expenseCaption(QStringLiteral("Date"), panel()));
    m_dateField = new QPushButton(ui::Icons::icon(ui::Icon::calendar, themeColors::onSurfaceVariant(context)), expenseDateText(m_date), panel());
    m_dateField->setObjectName(QStringLiteral("addExpenseDate"));
    m_dateField->setProperty("variant", QStringLiteral("outlined"));
    m_dateField->setCursor(Qt::PointingHandCursor);
    m_dateField->setMinimumHeight(40);
    m_dateField->setStyleSheet(QStringLiteral("text-align: left; padding-left: 10px;"));
    connect(m_dateField, &QPushButton::clicked, this, [this] { async::fireAndForget(pickDate(this), QStringLiteral("Expense date")); });
    dateColumn->addWidget(m_dateField);
    pair->addLayout(paymentColumn, 1);
    pair->addLayout(dateColumn, 1);
    layout->addLayout(pair);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), panel());
    m_cancel->setObjectName(QStringLiteral("addExpenseCancel"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_save = new QPushButton(QStringLiteral("Save Expense"), panel());
    m_save->setObjectName(QStringLiteral("addExpenseSave"));
    // The label is emptied during a save; this width keeps the button from shrinking to the size
    // of a blank one.
    m_save->setMinimumWidth(130);
    m_save->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 8px 16px;"
                                         " font-weight: 600; } QPushButton:disabled { background: %2; }")
                              .arg(themeColors::fillForWhite(AppColors::primary).name(), themeColors::css(themeColors::withAlpha(AppColors::primary, 0.5))));
    // The spinner is a child of the button with no layout to place it, so setSaving centres it by
    // hand.
    m_spinner = new ui::Spinner(m_save);
    m_spinner->setObjectName(QStringLiteral("addExpenseSpinner"));
    m_spinner->setDiameter(16);
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
    for (QPushButton *button : {m_cancel, m_save}) {
        button->setCursor(Qt::PointingHandCursor);
        actions->addWidget(button);
    }
    layout->addLayout(actions);
    connect(m_cancel, &QPushButton::clicked, this, &ModalDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { async::fireAndForget(saveExpense(this), QStringLiteral("Save expense")); });
}

AddExpensePopup::~AddExpensePopup() = default;

// The popup deletes itself once finished, so the returned pointer is good only until then; a
// caller that keeps it longer needs a QPointer.
AddExpensePopup *AddExpensePopup::open(state::AppScope &scope, QWidget *context)
{
    auto *popup = new AddExpensePopup(scope, context);
    connect(popup, &ui::ModalDialog::finished, popup, &QObject::deleteLater);
    // The base class has to be named, because the static open declared in this class hides the
    // inherited one.
    popup->ui::ModalDialog::open();
    return popup;
}

std::optional<QString> AddExpensePopup::amountProblem(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("Please enter amount");
    bool ok = false;
    // The C locale makes the decimal sign a point on every system, and saveExpense parses the same
    // way.
    const double rupees = QLocale::c().toDouble(text.trimmed(), &ok);
    // Infinity and NaN are turned away with the same message as text that is no number.
    if (!ok || !std::isfinite(rupees))
        return QStringLiteral("Please enter a valid number");
    // What would be saved: the amount to the nearest paisa.
    if (!Money::fromRupees(rupees).isPositive())
        return QStringLiteral("Amount must be greater than 0");
    return std::nullopt;
}

// Both createdAt and the day key come from the same `at`, so they cannot name different days. An
// empty description is stored as no description rather than as empty text.
ExpenseModel AddExpensePopup::buildExpense(Money amount, ExpenseCategory category, const QString &description, PaymentMethod method,
                                           Timestamp at)
{
    return ExpenseModel({
        .id = generateSafeId(QStringLiteral("exp")),
        .amount = amount,
        .category = category,
        .description = description.isEmpty() ? std::nullopt : std::optional<QString>(description),
        .paymentMethod = method,
        .createdAt = at,
        .date = at.localDateKey(),
    });
}

void AddExpensePopup::pickDay(QDate day)
{
    m_date = Timestamp::fromLocalDate(day);
    m_dateField->setText(expenseDateText(m_date));
}

QCoro::Task<> AddExpensePopup::pickDate(QPointer<AddExpensePopup> self)
{
    const QDate today = Clock::now().localDate();
    // The picker opens on the chosen day and offers days from 1 January 2020 up to today, so no
    // future expense can be picked. Cancelling gives no day and leaves m_date as it was.
    const std::optional<QDate> day = co_await ui::showDatePicker(self, self->m_date.localDate(), QDate(2020, 1, 1), today);
    if (self && day)
        self->pickDay(*day);
}

// Every way out of a save that leaves the popup open has to call this with false, or the form
// stays locked. The spinner is placed anew each time because the button has its real size only
// after layout.
void AddExpensePopup::setSaving(bool saving)
{
    m_saving = saving;
    m_cancel->setEnabled(!saving);
    m_save->setEnabled(!saving);
    m_save->setText(saving ? QString() : QStringLiteral("Save Expense"));
    m_spinner->move((m_save->width() - m_spinner->width()) / 2, (m_save->height() - m_spinner->height()) / 2);
    m_spinner->setVisible(saving);
}

// The popup must be alive when this is called: it is used without a test until the first wait.
QCoro::Task<> AddExpensePopup::saveExpense(QPointer<AddExpensePopup> self)
{
    // The flag stops a second save even when the call does not come from the disabled button. A
    // result from validate() means the amount was refused, and nothing has been locked yet.
    if (self->m_saving || self->m_amount->validate())
        co_return;
    // The scope and the host are taken out of the popup before the wait, because `self` may be
    // null after it.
    state::AppScope &scope = self->m_scope;
    QPointer<ui::SnackBarHost> host = self->m_host;
    self->setSaving(true);
    // No success flag is needed: validate() has just accepted this text, and nothing can change it
    // in between, as there is no wait.
    const Money amount = Money::fromRupees(QLocale::c().toDouble(self->m_amount->text().trimmed()));
    ExpenseModel expense = self->buildExpense(amount, ExpenseCategory::Kind(self->m_category->currentData().toInt()), self->m_description->toPlainText(),
                                        PaymentMethod::Kind(self->m_payment->currentData().toInt()), self->m_date);
    QString failure;
    try {
        // The demo branch finishes without waiting; only the storage branch can suspend.
        // Exceptions from either are turned into the same failure text.
        if (scope.get<ProductsOwnerProvider>().value().isDemo)
            DemoDataService::addExpense(expense);
        else
            co_await OfflineStorageService::saveExpense(std::move(expense));
    } catch (const std::exception &error) {
        failure = plainFailureText(error, QStringLiteral("Expense save"));
    }
    // A closed popup may still exist until its delayed deletion runs, so being alive is not enough
    // and isOpen() is asked as well.
    const bool open = self && self->isOpen();
    if (!failure.isEmpty()) {
        if (open) {
            self->setSaving(false);
            if (host) {
                ui::SnackBarOptions options;
                options.backgroundColor = kExpenseErrorRed;
                host->show(QStringLiteral("Error: ") + failure, options);
            }
        }
        co_return;
    }
    // This comes before the test for an open popup, so an expense saved after the user closed it
    // still reaches the lists and reports.
    filteredExpensesProvider(scope).invalidate();
    invalidateReportProviders(scope);
    if (!open)
        co_return;
    self->setSaving(false);
    // Closing only schedules the deletion, and the message below uses the local host and amount
    // rather than the popup.
    self->accept();
    if (host) {
        ui::SnackBarOptions options;
        options.backgroundColor = AppColors::primary;
        host->show(QStringLiteral("Expense of ") + Formatters::currencyExact(amount) + QStringLiteral(" added!"), options);
    }
}

} // namespace tolvex
