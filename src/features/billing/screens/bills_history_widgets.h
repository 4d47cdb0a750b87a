#pragma once

// The add-expense dialog of the bills history: amount, category, description, payment method
// (cash or UPI) and day; "Save Expense" stores it (into the demo set in demo mode), refreshes the
// lists and figures that count expenses, closes and says so. A failed save keeps what was typed.

#include "models/expense_model.h"
#include "platform/ui/modal_dialog.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tolvex {

class AppTextField;
namespace state {
class AppScope;
}
namespace ui {
class SnackBarHost;
class Spinner;
}

class AddExpensePopup : public ui::ModalDialog {
    Q_OBJECT
public:
    AddExpensePopup(state::AppScope &scope, QWidget *context);
    ~AddExpensePopup() override;

    static AddExpensePopup *open(state::AppScope &scope, QWidget *context);

    // The amount rule: none when the text is an amount greater than 0, else the message.
    static std::optional<QString> amountProblem(const QString &text);
    // The expense of the form's values; `at` is its creation time.
    static ExpenseModel buildExpense(Money amount, ExpenseCategory category, const QString &description, PaymentMethod method,
                                     Timestamp at);

    Timestamp chosenDate() const { return m_date; }
    // A day picked in the date picker: its midnight becomes the expense's time.
    void pickDay(QDate day);
    bool isSaving() const { return m_saving; }
    static QCoro::Task<> saveExpense(QPointer<AddExpensePopup> self);

private:
    static QCoro::Task<> pickDate(QPointer<AddExpensePopup> self);
    void setSaving(bool saving);

    state::AppScope &m_scope;
    ui::SnackBarHost *m_host = nullptr;
    AppTextField *m_amount = nullptr;
    QComboBox *m_category = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QComboBox *m_payment = nullptr;
    QPushButton *m_dateField = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    ui::Spinner *m_spinner = nullptr;
    Timestamp m_date;
    bool m_saving = false;
};

} // namespace tolvex
