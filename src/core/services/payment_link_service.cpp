#include "core/services/payment_link_service.h"

#include "platform/deployment/deployment_config.h"
#include "core/config/merchant_upi.h"
#include "core/utils/formatters.h"
#include "platform/http/http_client.h"
#include "platform/functions/functions_client.h"
#include "platform/log/debug_log.h"
#include "platform/os/desktop.h"
#include "platform/os/share_dialog.h"
#include "platform/state/app_scope.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace tolvex {

namespace payment_link_impl {

const QString kPaymentLinkComponent = QStringLiteral("PaymentLink");
// Serves both as the note of a locally built UPI link and as the description sent to the hosted
// function, so the two routes label the payment alike.
const QString kKhataNote = QStringLiteral("Khata balance payment");
// Links of the card gateway's hosted pages, which carry their own payment choices.
const QStringList kGatewayLinkPrefixes{QStringLiteral("https://rzp.io/"), QStringLiteral("https://razorpay.me/")};

// A value encoded as a URI component: everything but letters, digits and - _ . ! ~ * ' ( ).
QString component(const QString &value, const QByteArray &keep = {})
{
    // Characters in `keep` stay unencoded besides the usual ones. For example "a b&c" becomes
    // "a%20b%26c", so an ampersand inside a value can't be taken for the start of the next pair.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArray("!*'()") + keep));
}

// "key=value" pairs, already encoded, joined into the query of `base`.
QString withQuery(const QString &base, const QStringList &pairs)
{
    QUrl url(base);
    // The pairs arrive percent-encoded, and strict mode takes their escapes as they are instead of
    // repairing the text. setQuery replaces the whole query, so one already in `base` doesn't
    // survive.
    url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

// Counts an empty text as absent, so the link builders leave the pair out instead of sending an
// empty "pn=" or "tn=".
bool present(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// Shared by the payment page address and both message texts, so the figure a customer reads is the
// one the page is given.
QString wholeRupees(Money amount) { return QString::number(amount.wholeRupeesRounded()); }

QString storeName(const std::optional<QString> &shopName) { return present(shopName) ? *shopName : QStringLiteral("Store"); }

QString &razorpayShopName()
{
    // Created on first use and kept for the life of the process. It is returned by reference
    // because setShopName assigns through it what appName later reads.
    static QString name;
    return name;
}

} // namespace payment_link_impl

using namespace payment_link_impl;

bool PaymentLinkService::isValidUpiId(const QString &text)
{
    static const QRegularExpression rule(QStringLiteral("^[a-zA-Z0-9._-]+@[a-zA-Z0-9]+\\z"));
    return !text.isEmpty() && rule.match(text).hasMatch();
}

QString PaymentLinkService::generateUpiDeepLink(const std::optional<QString> &payeeName, const QString &upiId,
                                                Money amount, const std::optional<QString> &transactionNote)
{
    QStringList pairs{QStringLiteral("pa=") + component(upiId), QStringLiteral("cu=INR")};
    // The amount goes in with its decimals, unlike the whole rupees of generatePaymentPageUrl. A
    // zero or negative amount is left out, and the link then names no sum.
    if (amount.isPositive())
        pairs << QStringLiteral("am=") + Formatters::decimalRupees(amount);
    if (present(payeeName))
        pairs << QStringLiteral("pn=") + component(*payeeName);
    if (present(transactionNote))
        pairs << QStringLiteral("tn=") + component(*transactionNote);
    return withQuery(QStringLiteral("upi://pay"), pairs);
}

QString PaymentLinkService::generateUpiQrData(const QString &payeeName, const QString &upiId)
{
    // The default Money stands for no amount, relying on generateUpiDeepLink to add "am=" only for
    // a positive one.
    return generateUpiDeepLink(payeeName, upiId, Money());
}

QString PaymentLinkService::generatePaymentPageUrl(const std::optional<QString> &payeeName, const QString &upiId,
                                                   Money amount, const std::optional<QString> &transactionNote)
{
    // The UPI id keeps its "@"; anything that a valid id cannot hold is still encoded.
    QStringList pairs{QStringLiteral("pa=") + component(upiId, "@")};
    if (amount.isPositive())
        pairs << QStringLiteral("am=") + wholeRupees(amount);
    if (present(payeeName))
        pairs << QStringLiteral("pn=") + component(*payeeName);
    if (present(transactionNote))
        pairs << QStringLiteral("tn=") + component(*transactionNote);
    return withQuery(DeploymentConfig::current().paymentPageUrl, pairs);
}

bool PaymentLinkService::hasPaymentPage()
{
    const QUrl page(DeploymentConfig::current().paymentPageUrl);
    // A page counts as configured only when its address parses, names a host and that host isn't
    // one the HTTP client treats as reserved. requestLink depends on this to choose between the
    // page and a plain UPI link.
    return page.isValid() && !page.host().isEmpty() && !http::HttpClient::isReservedHost(page.host());
}

QString PaymentLinkService::requestLink(const std::optional<QString> &payeeName, const QString &upiId, Money amount,
                                        const std::optional<QString> &transactionNote)
{
    // Both routes ask for the same rounded sum: 249.60 becomes 250 on the page and in the UPI
    // link. Calling generateUpiDeepLink directly would keep the 60 paise.
    if (hasPaymentPage())
        return generatePaymentPageUrl(payeeName, upiId, amount, transactionNote);
    // The whole rupees that the page would ask for and the message names.
    return generateUpiDeepLink(payeeName, upiId, Money::fromWholeRupees(amount.wholeRupeesRounded()), transactionNote);
}

QCoro::Task<PaymentLinkResult> PaymentLinkService::createPaymentLink(QString customerName, QString customerPhone,
                                                                     std::optional<QString> shopName, Money amount)
{
    const QString upiId = MerchantUpi::id();
    // With a valid id of its own the shop needs no network: the link is built here, with the exact
    // amount, and the hosted function isn't called.
    if (isValidUpiId(upiId))
        co_return PaymentLinkResult::succeeded(generateUpiDeepLink(shopName, upiId, amount, kKhataNote));
    try {
        auto *scope = state::AppScope::current();
        // Thrown inside the try so that the general handler below logs it and the caller receives
        // a failed result, not an exception.
        if (!scope)
            throw std::runtime_error("no application scope");
        functions::FunctionsClient &client = scope->get<functions::FunctionsClient>();
        QJsonObject data{{QStringLiteral("amount"), amount.toRupees()},
                         {QStringLiteral("customerName"), customerName},
                         {QStringLiteral("customerPhone"), customerPhone},
                         {QStringLiteral("customerEmail"), QJsonValue::Null},
                         {QStringLiteral("description"), kKhataNote},
                         {QStringLiteral("billId"), QJsonValue::Null},
                         {QStringLiteral("shopName"), shopName ? QJsonValue(*shopName) : QJsonValue::Null}};
        QString name = QStringLiteral("createPaymentLink");
        functions::CallOptions options;
        options.timeout = std::chrono::seconds(30);
        const QJsonObject response = co_await client.call(std::move(name), std::move(data), std::move(options));
        const QJsonValue link = response.value(QStringLiteral("paymentLink"));
        // Both a true "success" and a textual link are required. A missing field reads as false or
        // as no string, so an incomplete answer ends in the failure below, with the function's own
        // error text where it sent one.
        if (response.value(QStringLiteral("success")).toBool() && link.isString())
            co_return PaymentLinkResult::succeeded(link.toString());
        const QJsonValue error = response.value(QStringLiteral("error"));
        co_return PaymentLinkResult::failed(error.isString() ? error.toString() : QStringLiteral("Failed to create payment link"));
    } catch (const functions::FunctionsError &error) {
        debugLog::failure(kPaymentLinkComponent, QStringLiteral("createPaymentLink failed: ") + error.code());
        // Only this code gets its own message. Other codes, like other exceptions, fall through to
        // the result after the handlers.
        if (error.code() == QLatin1String("unauthenticated"))
            co_return PaymentLinkResult::failed(QStringLiteral("Please login to create payment links"));
    } catch (const std::exception &error) {
        debugLog::failure(kPaymentLinkComponent, QStringLiteral("createPaymentLink failed: ") + QString::fromUtf8(error.what()));
    }
    // Reached only after a failed call, and the call is made only when no valid UPI id is set, so
    // the advice to set one up fits whatever the failure was.
    co_return PaymentLinkResult::failed(QStringLiteral("UPI ID not configured. Go to Settings → Billing to set up."));
}

QString PaymentLinkService::paymentMessage(const QString &customerName, const QString &link,
                                           const std::optional<QString> &shopName, Money amount)
{
    const QString amountText = QStringLiteral("₹") + wholeRupees(amount);
    const QString opening = QStringLiteral("Dear ") + Formatters::oneLine(customerName) + QStringLiteral(",\n\nPlease pay ") +
                            amountText + QStringLiteral(" for your purchase at ") + Formatters::oneLine(storeName(shopName)) +
                            QStringLiteral(".\n\n");
    const QString upiId = MerchantUpi::id();
    const bool gatewayLink = std::any_of(kGatewayLinkPrefixes.begin(), kGatewayLinkPrefixes.end(),
                                         [&link](const QString &prefix) { return link.startsWith(prefix); });
    // A link that did not come from the shop's own UPI id (the hosted function's) is sent as it
    // was received: the UPI details would name no UPI id at all.
    if (gatewayLink || !isValidUpiId(upiId)) {
        return opening + QStringLiteral("🔗 *Click to pay securely:*\n") + link +
               QStringLiteral("\n\nSupports: UPI, Cards, Net Banking\n\nThank you! 🙏");
    }
    const QString rule = QString(17, QChar(0x2501));
    // Here the `link` argument isn't used. requestLink builds a new one from the rounded amount,
    // so the link agrees with the figure in the text even if `link` was made for 249.60 and the
    // text says 250.
    return opening + QStringLiteral("💳 *UPI Payment Details:*\n") + rule + QStringLiteral("\n📱 UPI ID: *") + upiId +
           QStringLiteral("*\n💰 Amount: *") + amountText + QStringLiteral("*\n") + rule +
           QStringLiteral("\n\n👉 *Click to pay:*\n") + requestLink(shopName, upiId, amount) +
           QStringLiteral("\n\nThank you! 🙏");
}

QString PaymentLinkService::maskedUpiId(const QString &upiId)
{
    const qsizetype at = upiId.indexOf(QLatin1Char('@'));
    // An id with fewer than three characters before the "@" is returned whole: two are shown
    // anyway, so nothing would be left to mask. This also keeps the star count below positive.
    // "shopname@bank" has its "@" at 8 and becomes "sh******@bank".
    if (!isValidUpiId(upiId) || at < 3)
        return upiId;
    return upiId.left(2) + QString(at - 2, QLatin1Char('*')) + upiId.mid(at);
}

QString PaymentLinkService::balanceReminder(const QString &customerName, Money balance,
                                            const std::optional<QString> &shopName)
{
    const QString store = storeName(shopName);
    const QString amountText = wholeRupees(balance);
    const QString opening = QStringLiteral("Hi ") + Formatters::oneLine(customerName) +
                            QStringLiteral(",\n\nYou have a pending balance of *Rs ") +
                            amountText + QStringLiteral("*.");
    const QString upiId = MerchantUpi::id();
    // Without a valid id there is nothing to pay to, so the reminder ends politely with neither
    // details nor link.
    if (!isValidUpiId(upiId))
        return opening + QStringLiteral("\nPlease pay at your earliest convenience.\n\nThank you");
    const QString rule = QString(14, QChar(0x2501));
    // The link needs the full id; only the text below shows the masked one. `store` is never
    // empty, so the payee name is always passed, whereas paymentMessage may pass none.
    const QString page = requestLink(store, upiId, balance, QStringLiteral("Payment to ") + store);
    return opening + QStringLiteral("\n\nPay via UPI:\n") + rule + QStringLiteral("\nUPI ID: *") + maskedUpiId(upiId) +
           QStringLiteral("*\nAmount: *Rs ") + amountText + QStringLiteral("*\n") + rule +
           QStringLiteral("\n\nClick here to pay:\n") + page + QStringLiteral("\n\nThank you\n— ") + Formatters::oneLine(store);
}

QCoro::Task<bool> PaymentLinkService::shareViaWhatsApp(QString customerName, QString phone, QString link,
                                                       std::optional<QString> shopName, Money amount)
{
    try {
        QUrl address = whatsAppWebUrl(phone, paymentMessage(customerName, link, shopName, amount));
        // A copy to be moved into the check, because `address` is still needed to open the link
        // after the wait.
        QUrl asked = address;
        if (!co_await os::Desktop::canOpenUrl(std::move(asked)))
            co_return false;
        // True means that the desktop accepted the address, not that a message was sent.
        co_return os::Desktop::openUrl(address);
    } catch (const std::exception &error) {
        debugLog::failure(kPaymentLinkComponent, QStringLiteral("Error sharing via WhatsApp: ") + QString::fromUtf8(error.what()));
    }
    co_return false;
}

QCoro::Task<> PaymentLinkService::shareGeneric(QWidget *context, QString customerName, QString link,
                                               std::optional<QString> shopName, Money amount)
{
    os::ShareDialog::open(context, os::ShareRequest{QStringLiteral("Payment Request"),
                                                    paymentMessage(customerName, link, shopName, amount), {}});
    // Nothing is awaited here; this statement is what makes the function a coroutine, as its Task
    // return type requires.
    co_return;
}

QString PaymentLinkService::internationalNumber(const QString &phone)
{
    const QString written = phone.trimmed();
    // ASCII digits only: other scripts' digits (Devanagari, Arabic-Indic) are no part of an address.
    QString digits;
    for (const QChar c : written) {
        // Spaces, dashes, brackets and the plus sign drop out here, which is why the test for a
        // leading "+" looks at `written` and not at `digits`.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    if (digits.isEmpty())
        return {};
    // Written with its country code, whichever country that is.
    if (written.startsWith(QLatin1Char('+')))
        return digits;
    // Must come before the trunk 0 test: the eleven digits "00123456789" are an international
    // number and give "123456789", where the later rule would put 91 in front.
    if (digits.startsWith(QLatin1String("00")))
        return digits.mid(2);
    // An Indian number: ten digits (which may themselves begin with 91), or a trunk 0 before them.
    if (digits.size() == 10)
        return QStringLiteral("91") + digits;
    // "098765 43210" has eleven digits, loses its 0 and becomes "919876543210", the same as when
    // written without the 0.
    if (digits.size() == 11 && digits.startsWith(QLatin1Char('0')))
        return QStringLiteral("91") + digits.mid(1);
    // 91 and ten digits, or another country's number: as written.
    return digits;
}

QUrl PaymentLinkService::whatsAppWebUrl(const QString &phone, const QString &text)
{
    QString address = QStringLiteral("https://wa.me/") + internationalNumber(phone);
    // The text is encoded before it joins the query, so line breaks and ampersands in a message
    // stay part of it. An empty text gives the bare address without a query.
    return QUrl(text.isEmpty() ? address : withQuery(address, {QStringLiteral("text=") + component(text)}));
}

QUrl PaymentLinkService::whatsAppAppUrl(const QString &phone, const QString &text)
{
    // The number travels as a query value here, not in the path as in whatsAppWebUrl, and the
    // "text=" pair is present even when the text is empty.
    return QUrl(withQuery(QStringLiteral("whatsapp://send"),
                          {QStringLiteral("phone=") + internationalNumber(phone), QStringLiteral("text=") + component(text)}));
}

QUrl PaymentLinkService::telUrl(const QString &phone)
{
    QUrl url;
    url.setScheme(QStringLiteral("tel"));
    // internationalNumber returns bare digits, so the plus that marks a full international number
    // is put back here, as in smsUrl.
    url.setPath(QStringLiteral("+") + internationalNumber(phone));
    return url;
}

QUrl PaymentLinkService::smsUrl(const QString &phone, const QString &body)
{
    const QString address = QStringLiteral("sms:+") + internationalNumber(phone);
    return QUrl(body.isEmpty() ? address : withQuery(address, {QStringLiteral("body=") + component(body)}));
}

// Trimming makes a name of nothing but spaces empty, so appName then falls back to its default.
void RazorpayConfig::setShopName(const QString &name) { razorpayShopName() = name.trimmed(); }

QString RazorpayConfig::appName()
{
    return razorpayShopName().isEmpty() ? QStringLiteral("Tolvex") : razorpayShopName();
}

} // namespace tolvex
