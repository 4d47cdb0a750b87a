/*
 * Builds the sheet for adding or editing a customer and runs its save. The constructor picks the
 * mode from whether it was given a customer, fills the fields and keeps a watch on the customer
 * list for as long as the sheet lives. Pressing the button starts a coroutine that validates,
 * looks for a duplicate phone, writes through the khata service and then invalidates the cached
 * customer data. The sheet can be closed during any wait, so the coroutine holds it through a
 * QPointer and tests that again after each wait before touching the fields.
 */
#include "features/khata/widgets/add_customer_modal.h"

#include "core/design/app_colors.h"
#include "core/utils/formatters.h"
#include "core/utils/plain_failure.h"
#include "core/utils/validators.h"
#include "features/khata/providers/khata_provider.h"
#include "features/khata/widgets/khata_widgets.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/ui/snack_bar.h"
#include "shared/widgets/app_button.h"
#include "shared/widgets/app_text_field.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tolvex {

namespace add_customer_impl {

// The opening balance as the form shows it when editing: 2500 as "2500.0", 1234.5 as "1234.5".
QString balanceText(Money balance)
{
    // The sign is dropped here because the checkbox carries it. The loop needs text with a decimal
    // point: "2500.00" loses one zero and stops at "2500.0", where a further cut would leave a
    // bare "2500.".
    QString text = Formatters::decimalRupees(balance.abs());
    while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QLatin1String(".0")))
        text.chop(1);
    return text;
}

} // namespace add_customer_impl

AddCustomerModal::AddCustomerModal(state::AppScope &scope, std::optional<CustomerModel> customer, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_customer(std::move(customer))
{
    setObjectName(QStringLiteral("addCustomerModal"));
    // The duplicate-phone check reads the whole customer list.
    m_customersWatch = customersProvider(scope).watch();
    const bool editing = isEditMode();
    auto *frame = new khata::SheetFrame(editing ? ui::Icon::edit : ui::Icon::personAdd, AppColors::primary,
                                        editing ? QStringLiteral("Edit Customer") : QStringLiteral("Add New Customer"), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);

    AppTextFieldConfig name;
    name.label = QStringLiteral("Name *");
    name.hint = QStringLiteral("Customer name");
    name.prefixIcon = ui::Icon::person;
    name.keyboardType = KeyboardType::name;
    name.validator = [](const QString &text) { return Validators::name(text); };
    m_name = new AppTextField(name, frame);
    m_name->setObjectName(QStringLiteral("customerNameField"));
    m_phone = new PhoneTextField(frame);
    m_phone->setObjectName(QStringLiteral("customerPhoneField"));
    AppTextFieldConfig address;
    address.label = QStringLiteral("Address (Optional)");
    address.hint = QStringLiteral("Customer address");
    address.prefixIcon = ui::Icon::location;
    m_address = new AppTextField(address, frame);
    m_address->setObjectName(QStringLiteral("customerAddressField"));
    m_balance = new CurrencyTextField(QStringLiteral("Opening Balance (Optional)"), editing, frame);
    m_balance->setObjectName(QStringLiteral("customerBalanceField"));
    m_owesMe = new QCheckBox(QStringLiteral("Customer owes me (Udhar)"), frame);
    m_owesMe->setObjectName(QStringLiteral("customerOwesCheck"));
    m_owesMe->setChecked(true);
    // The raw pointer becomes the coroutine's own QPointer parameter, which turns null if the
    // sheet is destroyed while a save is still running.
    m_submit = new AppButton(editing ? QStringLiteral("UPDATE CUSTOMER") : QStringLiteral("ADD CUSTOMER"),
                             [this] { async::fireAndForget(submit(this), QStringLiteral("Customer form")); }, false, {}, frame);
    m_submit->setObjectName(QStringLiteral("customerSubmitButton"));

    if (editing) {
        m_name->setText(m_customer->name());
        m_phone->setText(m_customer->phone());
        m_address->setText(m_customer->address().value_or(QString()));
        m_balance->setText(add_customer_impl::balanceText(m_customer->balance()));
        // A balance of zero leaves the box ticked, as does a positive one; only a negative balance
        // unticks it.
        m_owesMe->setChecked(!m_customer->balance().isNegative());
    } else {
        m_balance->setText(QStringLiteral("0"));
    }
    for (QWidget *w : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_phone), static_cast<QWidget *>(m_address),
                       static_cast<QWidget *>(m_balance), static_cast<QWidget *>(m_owesMe), static_cast<QWidget *>(m_submit)})
        frame->body()->addWidget(w);
    // The messages a press of the button shows under the fields move nothing.
    AppTextField::reserveMessageLines(frame);
}

void AddCustomerModal::show(QWidget *context, state::AppScope &scope, std::optional<CustomerModel> customer)
{
    khata::openSheet(context, new AddCustomerModal(scope, std::move(customer)));
}

Money AddCustomerModal::enteredBalance() const
{
    // A positive balance means the customer owes. An entry of 500 gives 500 with the box ticked
    // and -500 without it, so a stored -500, shown as "500.0" with the box clear, comes back
    // unchanged.
    const Money amount = Money::fromText(m_balance->text());
    return m_owesMe->isChecked() ? amount : -amount;
}

QCoro::Task<> AddCustomerModal::submit(QPointer<AddCustomerModal> self)
{
    // A second press during a save ends here, before validation, so one sheet never runs two saves
    // at once.
    if (self->m_busy || !AppTextField::validateAll(self))
        co_return;
    // Taken now because the result message may have to appear after the sheet itself has gone.
    QPointer<QWidget> screen = self->window();
    self->m_busy = true;
    self->m_submit->setLoading(true);
    // Each exit after this point that leaves the sheet open must call this, or the button stays
    // loading and later presses are ignored.
    auto finish = [&] {
        if (self) {
            self->m_busy = false;
            self->m_submit->setLoading(false);
        }
    };

    // The duplicate check needs the customer list: a sheet saved at once waits for it briefly.
    CustomersProvider &customers = customersProvider(self->m_scope);
    // Data from an earlier load is used at once, even during a reload; only a first load is waited
    // for.
    if (!customers.lastData() && customers.value().isLoading()) {
        auto loaded = async::withTimeout(async::nextUnlessDestroyed(&customers, &state::ProviderBase::changed),
                                         std::chrono::seconds(5));
        try {
            if (!co_await std::move(loaded)) {
                finish(); // the list went with the shop's scope: nothing to save into
                co_return;
            }
        } catch (const async::TimeoutError &) {
            // Checked against the list as it is: the save goes on.
        }
    }
    // Closing the sheet during the wait abandons the save, as the field values can no longer be
    // read.
    if (!self)
        co_return;

    const QString phone = self->m_phone->text().trimmed();
    const bool editing = self->isEditMode();
    // An edit that keeps the phone skips the check, so a customer whose number is already shared
    // can still have other details changed. An empty phone is never a duplicate.
    if (!phone.isEmpty() && (!editing || phone != self->m_customer->phone())) {
        const auto &list = customers.lastData();
        const QString ownId = editing ? self->m_customer->id() : QString();
        // With no list, after a timeout or a failed load, nothing counts as taken.
        const bool taken = list && std::any_of(list->begin(), list->end(), [&](const CustomerModel &c) {
                               return c.phone() == phone && c.id() != ownId;
                           });
        if (taken) {
            ui::SnackBarOptions warning;
            warning.backgroundColor = khata::warningAmber();
            ui::showSnackBar(screen, QStringLiteral("A customer with this phone number already exists"), warning);
            finish();
            co_return;
        }
    }

    const QString address = self->m_address->text().trimmed();
    // An edit carries over the id, creation time and last transaction time, so the update does not
    // lose them; a new record has an empty id and no update time.
    CustomerModel record({
        .id = editing ? self->m_customer->id() : QString(),
        .name = self->m_name->text().trimmed(),
        .phone = phone,
        .address = address.isEmpty() ? std::nullopt : std::optional<QString>(address),
        .balance = self->enteredBalance(),
        .createdAt = editing ? self->m_customer->createdAt() : Clock::now(),
        .updatedAt = editing ? std::optional<Timestamp>(Clock::now()) : std::nullopt,
        .lastTransactionAt = editing ? self->m_customer->lastTransactionAt() : std::nullopt,
    });
    // Copied out of the sheet before the save is awaited, since the code after it runs even when
    // the sheet is gone.
    state::AppScope &scope = self->m_scope;
    const KhataService service = khataServiceProvider(scope).value();
    try {
        if (editing) {
            // The balance as it stood when the form opened goes along with the new one: opened at
            // 500 and changed to 700, the service receives both.
            const Money opened = self->m_customer->balance();
            co_await service.updateCustomer(record, opened);
        } else {
            co_await service.addCustomer(record);
        }
        // Reached only when the save did not throw, so a failed write leaves the cached data
        // alone.
        customersProvider(scope).invalidate();
        if (editing)
            customerProvider(scope).invalidate(record.id());
        ui::SnackBarOptions success;
        success.backgroundColor = khata::paidGreen();
        if (screen)
            ui::showSnackBar(screen, editing ? QStringLiteral("Customer updated successfully")
                                             : QStringLiteral("Customer added successfully"), success);
        if (self) {
            finish();
            khata::SheetFrame *frame = self->findChild<khata::SheetFrame *>();
            frame->close(true);
        }
    } catch (const std::exception &error) {
        ui::SnackBarOptions failure;
        failure.backgroundColor = khata::debtRed();
        const QString why = plainFailureText(error, QStringLiteral("Customer save"));
        if (screen)
            ui::showSnackBar(screen, QStringLiteral("Failed to %1 customer: %2").arg(editing ? QStringLiteral("update") : QStringLiteral("add"), why),
                             failure);
        // The sheet stays open with what was typed, and the button works again for another try.
        finish();
    }
}

} // namespace tolvex
