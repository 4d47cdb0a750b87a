#include "core/services/barcode_service.h"

#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>

namespace tolvex {

namespace {

struct LookupSettings {
    std::chrono::milliseconds timeout = BarcodeLookupService::kTimeout;
};

std::chrono::milliseconds lookupTimeout()
{
    auto *scope = state::AppScope::current();
    return scope ? scope->get<LookupSettings>().timeout : BarcodeLookupService::kTimeout;
}

// A field read as text or absent; another kind is an unreadable answer.
std::optional<QString> optionalText(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw std::runtime_error(QStringLiteral("\"%1\" is not text").arg(QLatin1String(key)).toStdString());
    return value.toString();
}

QUrl lookupAddress(const QString &digits)
{
    QUrl url(DeploymentConfig::current().productLookupUrl);
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/v0/product/") + digits + QStringLiteral(".json"));
    return url;
}

QCoro::Task<std::optional<BarcodeProduct>> lookupOpenFoodFacts(QString digits)
{
    try {
        auto *scope = state::AppScope::current();
        if (!scope)
            throw std::logic_error("No application scope");
        http::HttpClient &http = scope->get<http::HttpClient>();
        const QByteArray agent =
            QStringLiteral("Tolvex/1.0 (%1)").arg(DeploymentConfig::current().productLookupContact).toUtf8();
        http::Headers headers{{QByteArrayLiteral("User-Agent"), agent}};
        const http::HttpResponse response = co_await http.get(lookupAddress(digits), std::move(headers), lookupTimeout());
        if (response.statusCode != 200)
            co_return std::nullopt;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
        if (!document.isObject())
            throw std::runtime_error("The answer is not a JSON object");
        const QJsonObject answer = document.object();
        const QJsonValue status = answer.value(QStringLiteral("status"));
        if (status.isUndefined() || status.isNull())
            co_return std::nullopt;
        if (!status.isDouble() || status.toDouble() != double(status.toInteger()))
            throw std::runtime_error("\"status\" is not a whole number");
        if (status.toInteger() != 1)
            co_return std::nullopt;
        co_return BarcodeProduct::fromOpenFoodFacts(answer);
    } catch (const std::exception &error) {
        debugLog::line(QString(), QString(), QStringLiteral("Open Food Facts error: ") + QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}

} // namespace

QString BarcodeProduct::displayName() const
{
    if (brands && !brands->isEmpty())
        return *brands + QLatin1Char(' ') + name;
    return name;
}

BarcodeProduct BarcodeProduct::fromOpenFoodFacts(const QJsonObject &answer)
{
    const QJsonValue productValue = answer.value(QStringLiteral("product"));
    if (productValue.isUndefined() || productValue.isNull())
        return BarcodeProduct{QStringLiteral("Unknown Product"), std::nullopt};
    if (!productValue.isObject())
        throw std::runtime_error("\"product\" is not an object");
    const QJsonObject product = productValue.toObject();
    std::optional<QString> name = optionalText(product, "product_name");
    if (!name)
        name = optionalText(product, "product_name_en");
    BarcodeProduct found{name.value_or(QStringLiteral("Unknown Product")), optionalText(product, "brands")};
    // Read for their kind only; nothing keeps them.
    if (!optionalText(product, "image_front_small_url"))
        optionalText(product, "image_url");
    optionalText(product, "categories");
    optionalText(product, "quantity");
    return found;
}

QString BarcodeLookupService::digitsOf(const QString &code)
{
    QString digits;
    for (const QChar c : code) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    return digits;
}

void BarcodeLookupService::setTimeout(std::chrono::milliseconds timeout)
{
    if (auto *scope = state::AppScope::current())
        scope->get<LookupSettings>().timeout = timeout;
}

QCoro::Task<std::optional<BarcodeProduct>> BarcodeLookupService::lookupBarcode(QString code)
{
    try {
        debugLog::line(QString(), QString(), QStringLiteral("Looking up barcode: ") + code);
        const QString digits = digitsOf(code.trimmed());
        if (digits.isEmpty())
            co_return std::nullopt;
        std::optional<BarcodeProduct> product = co_await lookupOpenFoodFacts(digits);
        if (!product) {
            debugLog::line(QString(), QString(), QStringLiteral("Product not found in database"));
            co_return std::nullopt;
        }
        debugLog::line(QString(), QString(), QStringLiteral("Found product: ") + product->displayName());
        co_return product;
    } catch (const std::exception &error) {
        debugLog::line(QString(), QString(), QStringLiteral("Barcode lookup error: ") + QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}

} // namespace tolvex
