/*
 * Turns a barcode into a product name and lets the user supply a barcode. A look-up keeps only the
 * code's digits, asks the product database over HTTP and turns the JSON answer into a product; a
 * failure on the way is logged and ends as no product. The scanner sheet takes a code from a
 * detected batch or from the typed entry, and both meet in one hand-on step that signals the code
 * and closes the sheet with it. The scan coroutine waits for that sheet and returns its text. The
 * two halves do not call each other, so a caller passes the scanned code to the look-up itself.
 */
#include "core/services/barcode_service.h"

#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include "platform/ui/bottom_sheet.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/icons.h"
#include "platform/ui/modal_dialog.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QJsonValue>
#include <QUrl>
#include <QVBoxLayout>

namespace tolvex {

namespace {

// The wait is kept per application scope, so a changed value does not reach look-ups made under
// another scope.
struct LookupSettings {
    std::chrono::milliseconds timeout = BarcodeLookupService::kTimeout;
};

// Read at each request, so a changed wait applies from the next look-up on. Without a scope the
// built-in limit holds.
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
    // Throwing here, rather than returning none, keeps a malformed field apart from an absent one:
    // absence lets the caller fall back to another field or a default, while the exception gives
    // up the whole answer.
    if (!value.isString())
        throw std::runtime_error(QStringLiteral("\"%1\" is not text").arg(QLatin1String(key)).toStdString());
    return value.toString();
}

// Builds the request address below the configured base. A single trailing slash is taken off first
// so that the join has no double slash: a base path of "/food/" and the digits 0123 give
// "/food/api/v0/product/0123.json".
QUrl lookupAddress(const QString &digits)
{
    QUrl url(DeploymentConfig::current().productLookupUrl);
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/v0/product/") + digits + QStringLiteral(".json"));
    return url;
}

// Asks the database and reads its answer. The digits are taken by value because the coroutine
// outlives the call that started it, and a reference could dangle while it waits. Exceptions end
// in the log line here, so the caller sees none for a failure just as for an unknown product.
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
        auto request = http.get(lookupAddress(digits), std::move(headers), lookupTimeout());
        const http::HttpResponse response = co_await std::move(request);
        // Any status but 200 counts as not found, before the body is looked at, and leaves no
        // error line of its own.
        if (response.statusCode != 200)
            co_return std::nullopt;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
        // This covers a parse failure too: the document is then null, which is not an object. A
        // JSON array is refused the same way.
        if (!document.isObject())
            throw std::runtime_error("The answer is not a JSON object");
        const QJsonObject answer = document.object();
        const QJsonValue status = answer.value(QStringLiteral("status"));
        if (status.isUndefined() || status.isNull())
            co_return std::nullopt;
        // For a number with a fraction toInteger() falls back to 0, so the comparison fails: 1.5
        // against 0 throws, while 1.0 against 1 passes. Text such as "1" is refused by the first
        // test.
        if (!status.isDouble() || status.toDouble() != double(status.toInteger()))
            throw std::runtime_error("\"status\" is not a whole number");
        // Only status 1 goes on to the product; another whole number, such as 0, is an ordinary
        // "not found" and not an error.
        if (status.toInteger() != 1)
            co_return std::nullopt;
        co_return BarcodeProduct::fromOpenFoodFacts(answer);
    } catch (const std::exception &error) {
        debugLog::line(QString(), QString(), QStringLiteral("Open Food Facts error: ") + QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}

} // namespace

// Absent and empty brands are treated alike, so the name gets no leading blank. Brands "A,B" with
// the name "Tea" give "A,B Tea".
QString BarcodeProduct::displayName() const
{
    if (brands && !brands->isEmpty())
        return *brands + QLatin1Char(' ') + name;
    return name;
}

// Expects the whole answer, not the product object inside it. A missing or null product still
// gives a result, under the placeholder name; a product or field of the wrong kind throws, which
// the look-up turns into none.
BarcodeProduct BarcodeProduct::fromOpenFoodFacts(const QJsonObject &answer)
{
    const QJsonValue productValue = answer.value(QStringLiteral("product"));
    if (productValue.isUndefined() || productValue.isNull())
        return BarcodeProduct{QStringLiteral("Unknown Product"), std::nullopt};
    if (!productValue.isObject())
        throw std::runtime_error("\"product\" is not an object");
    const QJsonObject product = productValue.toObject();
    std::optional<QString> name = optionalText(product, "product_name");
    // The English name is consulted only when the general one is absent or null.
    if (!name)
        name = optionalText(product, "product_name_en");
    BarcodeProduct found{name.value_or(QStringLiteral("Unknown Product")), optionalText(product, "brands")};
    // Read for their kind only; nothing keeps them.
    if (!optionalText(product, "image_front_small_url"))
        optionalText(product, "image_url");
    // The results are dropped, but the calls still matter: a quantity sent as the number 500
    // instead of text throws here, and the whole product is given up.
    optionalText(product, "categories");
    optionalText(product, "quantity");
    return found;
}

// Compares with the ASCII digits on purpose of range: digits of other scripts are dropped along
// with blanks, dashes and letters. "0-12 345" becomes "012345", and a code without digits becomes
// empty.
QString BarcodeLookupService::digitsOf(const QString &code)
{
    QString digits;
    for (const QChar c : code) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    return digits;
}

// Does nothing without a current scope, since there is nowhere to keep the value.
void BarcodeLookupService::setTimeout(std::chrono::milliseconds timeout)
{
    if (auto *scope = state::AppScope::current())
        scope->get<LookupSettings>().timeout = timeout;
}

// Wraps the request with the digit filter and the log lines. The code is a copy for the same
// reason as in the request coroutine, and the handler turns an exception raised outside the
// request's own handler into none as well.
QCoro::Task<std::optional<BarcodeProduct>> BarcodeLookupService::lookupBarcode(QString code)
{
    try {
        debugLog::line(QString(), QString(), QStringLiteral("Looking up barcode: ") + code);
        const QString digits = digitsOf(code.trimmed());
        // Stops before any request: without digits the address would name no product.
        if (digits.isEmpty())
            co_return std::nullopt;
        auto request = lookupOpenFoodFacts(digits);
        std::optional<BarcodeProduct> product = co_await std::move(request);
        // A failed request also arrives here as none, so this line follows the error line in the
        // log when both appear.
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

// ---------------------------------------------------------------------------- scanner sheet

namespace {

const QColor kScannerBlue(0x21, 0x96, 0xF3);

// The camera's place: dark, rounded, with the aiming frame and the caption. There is no camera
// support on this platform, so it never starts and detects nothing.
class CameraView : public QWidget {
public:
    explicit CameraView(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("scannerCameraView"));
        setMinimumHeight(280);
    }

protected:
    // Everything is placed from the widget's current size, so resizing needs no stored geometry.
    // The later shapes are drawn over the earlier ones, so the order matters.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath area;
        area.addRoundedRect(QRectF(rect()), 16, 16);
        p.fillPath(area, QColor(0x11, 0x18, 0x27));
        // The frame keeps its 250-pixel side whatever the widget's size. At the minimum height of
        // 280 it starts at 140 - 125 = 15, which leaves 15 pixels above and below.
        const QRectF frame(QPointF(width() / 2.0 - 125, height() / 2.0 - 125), QSizeF(250, 250));
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, 12, 12);
        const QString caption = QStringLiteral("Point camera at barcode");
        QFont font = p.font();
        font.setPixelSize(14);
        p.setFont(font);
        const QFontMetrics metrics(font);
        // The label is sized from the measured caption, with 12 pixels on either side and 6 above
        // and below, and its lower edge sits 20 pixels above the view's bottom.
        const QRectF label(width() / 2.0 - metrics.horizontalAdvance(caption) / 2.0 - 12, height() - 20 - metrics.height() - 12,
                           metrics.horizontalAdvance(caption) + 24, metrics.height() + 12);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 138));
        p.drawRoundedRect(label, 8, 8);
        p.setPen(Qt::white);
        p.drawText(label, Qt::AlignCenter, caption);
    }
};

} // namespace

// Builds the sheet's content top to bottom: header, camera view, manual entry. The camera view has
// the stretch factor, so it takes the spare height.
BarcodeScannerModal::BarcodeScannerModal(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("barcodeScannerModal"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(12);
    auto *header = new QHBoxLayout();
    header->addWidget(new ui::IconLabel(ui::Icon::qrScanner, kScannerBlue, 24, this));
    auto *title = new QLabel(QStringLiteral("Scan Barcode"), this);
    title->setObjectName(QStringLiteral("scannerTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700; background: transparent;"));
    header->addWidget(title, 1);
    auto *torch = new ui::IconButton(ui::Icon::flashOff, palette().color(QPalette::WindowText), 22, this);
    torch->setObjectName(QStringLiteral("scannerTorch"));
    torch->setToolTip(QStringLiteral("Torch"));
    connect(torch, &QAbstractButton::clicked, this, [this] { m_torchOn = !m_torchOn; });
    header->addWidget(torch);
    auto *close = new ui::IconButton(ui::Icon::close, palette().color(QPalette::WindowText), 22, this);
    close->setObjectName(QStringLiteral("scannerClose"));
    close->setToolTip(QStringLiteral("Close"));
    // Dismissing without a value is what makes the scan answer none. Outside a bottom sheet the
    // button does nothing.
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (auto *sheet = ui::BottomSheet::of(this))
            sheet->dismiss();
    });
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(new CameraView(this), 1);
    auto *manual = new QPushButton(QStringLiteral("Enter code manually"), this);
    manual->setObjectName(QStringLiteral("scannerManualEntry"));
    manual->setProperty("variant", QStringLiteral("text"));
    manual->setIcon(ui::Icons::icon(ui::Icon::keyboard, palette().color(QPalette::Highlight)));
    connect(manual, &QPushButton::clicked, this, [this] { showManualEntry(); });
    column->addWidget(manual, 0, Qt::AlignHCenter);
}

void BarcodeScannerModal::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The shape reaches 20 pixels below the widget, so its lower curves are clipped away and only
    // the top corners look round. At a height of 500 it ends at 520, and the lower curves begin at
    // 500.
    shape.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 20), 20, 20);
    p.fillPath(shape, palette().color(QPalette::Window));
}

// Skips codes without a value: a batch of none, "123", "456" hands on "123". A batch with no value
// at all changes nothing, so the next one is still considered.
void BarcodeScannerModal::onDetect(const QList<std::optional<QString>> &barcodes)
{
    if (m_handedOn)
        return;
    for (const auto &barcode : barcodes) {
        if (barcode) {
            handOn(*barcode);
            return;
        }
    }
}

void BarcodeScannerModal::handOn(const QString &code)
{
    // Set before the signal and the dismissal, so that a batch arriving while either runs is
    // already ignored.
    m_handedOn = true;
    Q_EMIT codeHandedOn(code);
    // The signal goes out even when the widget is not inside a sheet; then there is nothing to
    // close.
    if (auto *sheet = ui::BottomSheet::of(this))
        sheet->dismiss(code);
}

// Opens the dialog and returns at once; the text comes back later through the submit handler.
void BarcodeScannerModal::showManualEntry()
{
    auto *dialog = new ui::ModalDialog(this);
    dialog->setObjectName(QStringLiteral("manualBarcodeDialog"));
    QWidget *panel = dialog->panel();
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto *title = new QLabel(QStringLiteral("Enter Barcode"), panel);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    column->addWidget(title);
    auto *field = new QLineEdit(panel);
    field->setObjectName(QStringLiteral("manualBarcodeField"));
    field->setPlaceholderText(QStringLiteral("Enter barcode number"));
    // Only a hint for on-screen keyboards. Letters typed on a hardware keyboard are still accepted
    // and handed on.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(field);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), panel);
    cancel->setObjectName(QStringLiteral("manualBarcodeCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *submit = new QPushButton(QStringLiteral("Submit"), panel);
    submit->setObjectName(QStringLiteral("manualBarcodeSubmit"));
    buttons->addWidget(cancel);
    buttons->addWidget(submit);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &ui::ModalDialog::reject);
    // Without this, each finished dialog would stay as a hidden child until the sheet itself is
    // destroyed.
    connect(dialog, &ui::ModalDialog::finished, dialog, &QObject::deleteLater);
    // Closing the dialog runs other code before the code is handed on, so the sheet is held by a
    // pointer that turns null if it is destroyed meanwhile.
    QPointer<BarcodeScannerModal> self(this);
    auto submitText = [self, dialog, field] {
        const QString text = field->text();
        // An empty field leaves the dialog open, and no code is handed on.
        if (text.isEmpty())
            return;
        dialog->accept();
        if (self)
            self->handOn(text);
    };
    connect(submit, &QPushButton::clicked, dialog, submitText);
    connect(field, &QLineEdit::returnPressed, dialog, submitText);
    ui::DialogOptions options;
    options.maxWidth = 400;
    dialog->setOptions(options);
    dialog->open();
    field->setFocus();
}

// Shows a fresh sheet for each scan, so the handed-on flag starts clear, and suspends until the
// sheet ends.
QCoro::Task<std::optional<QString>> BarcodeScannerService::scanBarcode(QWidget *context)
{
    ui::BottomSheetOptions options{.heightFactor = 0.7, .isScrollControlled = true, .transparentBackground = true};
    // A sheet that goes without an answer (its window closed) scans nothing.
    auto shown = ui::showModalBottomSheet(context, new BarcodeScannerModal(), options);
    const QVariant result = co_await std::move(shown);
    // A sheet dismissed with a code carries text; any other result means no code was given.
    if (result.typeId() == QMetaType::QString)
        co_return result.toString();
    co_return std::nullopt;
}

} // namespace tolvex
