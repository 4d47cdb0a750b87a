#pragma once

// The screen of "/shop-setup": a signed-in owner whose shop is not set up yet enters the shop's
// name, the owner's name, a phone number and, optionally, the address and GST number. The
// fields are checked only when "GET STARTED" is pressed; a saved shop opens the point of sale,
// and Back signs out (an operator, who needs no shop for the console, goes back to it instead).
// The phone number is stored as entered and counts as verified only after a code check, which
// the desktop does not have.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace tolvex {

class AppTextField;
class AuthButton;
class AuthLayout;
class Navigator;
namespace state {
class AppScope;
}
namespace ui {
class IconLabel;
}

class ShopSetupScreen : public QWidget {
    Q_OBJECT
public:
    ShopSetupScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    ~ShopSetupScreen() override;

    bool isBusy() const { return m_busy; }
    // True only once the phone-number check has passed (never on the desktop).
    bool isPhoneVerified() const { return m_phoneVerified; }
    AuthLayout *authLayout() const { return m_layout; }

    // The GSTIN pattern, tested on the upper-cased text; the text is not trimmed.
    static std::optional<QString> checkGst(const QString &text);
    // Empty after trimming: "Phone number is required"; not ten digits: "Enter 10-digit number".
    static std::optional<QString> checkPhone(const QString &text);

private:
    QWidget *buildForm();
    QWidget *buildPhoneField(QWidget *parent);
    void prefill();
    void refreshProfileCard();
    void refreshPhoneVerified();
    void updatePhoneCounter();
    void setBusy(bool busy);
    void submit();
    static QCoro::Task<> handleSetup(QPointer<ShopSetupScreen> self);
    // An operator's account: Back returns to the console instead of signing out.
    bool isOperator() const;
    void back();

    state::AppScope &m_scope;
    Navigator &m_router;
    bool m_busy = false;
    bool m_phoneVerified = false;

    AuthLayout *m_layout = nullptr;
    QWidget *m_form = nullptr;
    QPointer<QWidget> m_profileCard;
    QWidget *m_profileSlot = nullptr;
    AppTextField *m_shopName = nullptr;
    AppTextField *m_ownerName = nullptr;
    AppTextField *m_phone = nullptr;
    ui::IconLabel *m_phoneCheck = nullptr;
    QLabel *m_phoneCounter = nullptr;
    QWidget *m_phoneInfo = nullptr;
    AppTextField *m_address = nullptr;
    AppTextField *m_gst = nullptr;
    AuthButton *m_getStarted = nullptr;
};

} // namespace tolvex
