#pragma once

// Payment requests: the UPI id check, the "upi://pay" deep link and its QR text, the payment
// page link, a payment link from the hosted "createPaymentLink" function when the shop has no
// usable UPI id, the payment and balance-reminder messages, and the WhatsApp, telephone and SMS
// addresses that carry them. Every address is built with QUrl, and a phone number goes into
// one as digits only, so stored text can never change the recipient or add parameters.

#include "models/money.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

class QWidget;

namespace tolvex {

// The outcome of createPaymentLink: a link, or the error text to show.
class PaymentLinkResult {
public:
    static PaymentLinkResult succeeded(QString link) { return PaymentLinkResult(true, std::move(link), {}); }
    static PaymentLinkResult failed(QString error) { return PaymentLinkResult(false, {}, std::move(error)); }

    bool success() const { return m_success; }
    const QString &paymentLink() const { return m_paymentLink; }
    const QString &error() const { return m_error; }

private:
    PaymentLinkResult(bool success, QString link, QString error)
        : m_success(success), m_paymentLink(std::move(link)), m_error(std::move(error))
    {
    }
    bool m_success;
    QString m_paymentLink;
    QString m_error;
};

class PaymentLinkService {
public:
    // One or more letters, digits, ".", "_" or "-", one "@", then letters or digits only.
    static bool isValidUpiId(const QString &text);

    // "upi://pay?pa=..&cu=INR[&am=12.50][&pn=..][&tn=..]", every value encoded as a URI component.
    static QString generateUpiDeepLink(const std::optional<QString> &payeeName, const QString &upiId, Money amount,
                                       const std::optional<QString> &transactionNote = std::nullopt);
    // The deep link without amount and note, for a QR code.
    static QString generateUpiQrData(const QString &payeeName, const QString &upiId);
    // The payment page with "pa" (the "@" left as it is), "am" in whole rupees, "pn" and "tn".
    static QString generatePaymentPageUrl(const std::optional<QString> &payeeName, const QString &upiId, Money amount,
                                          const std::optional<QString> &transactionNote = std::nullopt);
    // Whether the deployment has a hosted payment page (the embedded backend serves none).
    static bool hasPaymentPage();
    // The link that a payment request carries: the payment page when there is one, else the UPI
    // deep link itself for the same whole rupees, so that a customer never gets a link that
    // opens nothing.
    static QString requestLink(const std::optional<QString> &payeeName, const QString &upiId, Money amount,
                               const std::optional<QString> &transactionNote = std::nullopt);

    // The shop's own UPI deep link when it has a valid UPI id, else the hosted function's link.
    // Never throws: a failure is a result with its error text.
    static QCoro::Task<PaymentLinkResult> createPaymentLink(QString customerName, QString customerPhone,
                                                            std::optional<QString> shopName, Money amount);
    // Opens the payment message in WhatsApp's click-to-chat address; false when the desktop has no
    // handler for it or opening failed (the caller then offers the share dialog). Never throws.
    static QCoro::Task<bool> shareViaWhatsApp(QString customerName, QString phone, QString link,
                                              std::optional<QString> shopName, Money amount);
    // Hands the payment message to the share dialog over `context`, titled "Payment Request".
    static QCoro::Task<> shareGeneric(QWidget *context, QString customerName, QString link,
                                      std::optional<QString> shopName, Money amount);

    // The message that a payment link is sent with.
    static QString paymentMessage(const QString &customerName, const QString &link, const std::optional<QString> &shopName,
                                  Money amount);
    // The balance reminder, with the shop's (masked) UPI id and its payment page link when the
    // shop has a valid UPI id; signed with the shop name, or "Store".
    static QString balanceReminder(const QString &customerName, Money balance, const std::optional<QString> &shopName);
    // The shop's UPI id with the characters between the first two and the "@" as "*".
    static QString maskedUpiId(const QString &upiId);

    // A phone number as WhatsApp and SMS want it: its ASCII digits with the country code in
    // front. An Indian number (ten digits, or a trunk 0 before them) gains "91"; one written with
    // "+" or "00" keeps its own country's code, as does 91 and ten digits. Empty when the text
    // has no digits.
    static QString internationalNumber(const QString &phone);
    // "https://wa.me/<number>" with "text" when there is one.
    static QUrl whatsAppWebUrl(const QString &phone, const QString &text = {});
    // "whatsapp://send?phone=<number>&text=..." for the installed WhatsApp application.
    static QUrl whatsAppAppUrl(const QString &phone, const QString &text);
    // "tel:+<number>".
    static QUrl telUrl(const QString &phone);
    // "sms:+<number>" with "body" when there is one.
    static QUrl smsUrl(const QString &phone, const QString &body = {});
};

// The shop's display name for the card-payment checkout (which this build never opens).
class RazorpayConfig {
public:
    static void setShopName(const QString &name);
    // The name, or "Tolvex" when it is empty.
    static QString appName();
};

} // namespace tolvex
