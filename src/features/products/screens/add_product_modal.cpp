/*
 * Builds the bottom sheet that adds a product or edits an existing one, and runs the commands
 * started from it. The constructor lays out the header and the form, then fill() copies a product
 * or the starting values into the fields. From there the refresh methods redraw the sheet from its
 * state: the saving, lookup and upload flags, the chosen unit, the lookup result and the image
 * address. Saving validates the form, reads it back into a ProductModel and hands that to the
 * products service of the current mode. The save, upload, scan and delete commands are coroutines
 * that hold the sheet through a QPointer, because it may be closed while they wait.
 */
#include "features/products/screens/add_product_modal.h"

#include "core/design/app_colors.h"
#include "core/services/image_service.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/plain_failure.h"
#include "core/utils/validators.h"
#include "features/products/providers/products_provider.h"
#include "features/products/widgets/delete_product_dialog.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/chips.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/icons.h"
#include "platform/ui/network_image.h"
#include "features/products/widgets/product_snack.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/app_button.h"
#include "shared/widgets/app_text_field.h"
#include "shared/widgets/theme_colors.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvex {

namespace {


// A label that runs an action when clicked (the empty image box).
class ClickableBox : public QFrame {
public:
    // The action is called without a test for emptiness, so the caller must pass one that holds a
    // function.
    ClickableBox(std::function<void()> onClick, QWidget *parent) : QFrame(parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release counts only with the left button and inside the box, so a press that is
        // dragged off the box and let go there does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

AppTextFieldConfig fieldConfig(const QString &label, const QString &hint, ui::Icon icon)
{
    AppTextFieldConfig config;
    config.label = label;
    config.hint = hint;
    config.prefixIcon = icon;
    return config;
}

// A whole number of units: number keyboard, digits only.
AppTextFieldConfig countConfig(const QString &label)
{
    AppTextFieldConfig config;
    config.label = label;
    config.keyboardType = KeyboardType::number;
    config.inputFormatters = {formatters::digitsOnly()};
    return config;
}

QLabel *formCaption(const QString &text, QWidget *parent)
{
    auto *label = ui::textLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: 600; background: transparent;"));
    return label;
}

// Text of spaces alone counts as none, so an optional field holds either real text or nothing,
// never an empty string.
std::optional<QString> trimmedOrNone(const AppTextField *field)
{
    const QString text = field->text().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// None for empty text, for text that is not a number, and for a number outside the range of int,
// such as 3000000000. Callers choose their own fallback.
std::optional<int> wholeOrNone(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The price as decimal text, always with a fraction part (20 shows as 20.0).
QString decimalText(Money price)
{
    // Fifteen significant digits keep binary rounding noise out of the field: 12.1 shows as 12.1,
    // not as 12.0999999999999996. This format drops trailing zeros and, from 1e15 up, switches to
    // an exponent.
    QString text = QString::number(price.toRupees(), 'g', 15);
    // Text with an exponent is left alone, since 1e+15 followed by .0 would no longer be a number.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

// Passing no product opens the sheet for adding, passing one opens it for editing. The mobile
// check is made once, here, and the paddings and font sizes built from it are not worked out again
// while the sheet is open.
ui::BottomSheet *AddProductModal::open(QWidget *context, state::AppScope &scope, std::optional<ProductModel> product)
{
    auto *content = new AddProductModal(scope, std::move(product), ResponsiveHelper::isMobile(context));
    return ui::BottomSheet::open(context, content,
                                 {.heightFactor = 0.85, .isScrollControlled = true, .transparentBackground = true});
}

// The product and the compact flag are set before the body runs because buildHeader() and
// buildForm() read them. fill() must come last: it writes to fields and boxes that exist only
// after buildForm().
AddProductModal::AddProductModal(state::AppScope &scope, std::optional<ProductModel> product, bool compact, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_product(std::move(product)), m_compact(compact)
{
    setObjectName(QStringLiteral("addProductModal"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("addProductScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // The form is created without a parent; the scroll area takes ownership of it here.
    scroll->setWidget(buildForm());
    // This has to follow setWidget(), which turns the automatic background on. With it on, the
    // form would paint over the panel drawn in paintEvent().
    scroll->widget()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    fill();
}

// Draws the sheet's own panel in the window colour, with only the upper corners rounded.
void AddProductModal::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The shape reaches 20 pixels below the widget, as far as the corner radius. At a height of
    // 600 it ends at 620, so the lower arcs fall outside and are clipped, which leaves a straight
    // bottom edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 20), 20, 20);
    p.fillPath(shape, palette().color(QPalette::Window));
}

QWidget *AddProductModal::buildHeader()
{
    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("addProductHeader"));
    header->setStyleSheet(QStringLiteral("#addProductHeader { border-bottom: 1px solid %1; background: transparent; }")
                              .arg(themeColors::css(themeColors::divider(this))));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 14, 12, 12);
    row->setSpacing(10);
    row->addWidget(new ui::IconLabel(isEditing() ? ui::Icon::edit : ui::Icon::addCart, AppColors::primary, m_compact ? 22 : 26, header));
    auto *title = new QLabel(isEditing() ? QStringLiteral("Edit Product") : QStringLiteral("Add Product"), header);
    title->setObjectName(QStringLiteral("addProductTitle"));
    title->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 700; background: transparent;").arg(m_compact ? 18 : 20));
    row->addWidget(title, 1);
    // Only an edit has a stored product to remove, so the delete button is not built for a new
    // one.
    if (isEditing()) {
        auto *remove = new ui::IconButton(ui::Icon::deleteOutline, productColors::error, 22, header);
        remove->setObjectName(QStringLiteral("addProductDelete"));
        remove->setToolTip(QStringLiteral("Delete"));
        // The command receives this sheet as a QPointer, which turns null if the sheet is
        // destroyed while the deletion waits.
        connect(remove, &QAbstractButton::clicked, this, [this] { async::fireAndForget(deleteProduct(this), QStringLiteral("Delete product")); });
        row->addWidget(remove);
    }
    auto *closeButton = new ui::IconButton(ui::Icon::close, themeColors::onSurface(this), 22, header);
    closeButton->setObjectName(QStringLiteral("addProductClose"));
    closeButton->setToolTip(QStringLiteral("Close"));
    connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
    row->addWidget(closeButton);
    return header;
}

// Creates the fields in their order on screen and keeps pointers to those that fill(),
// productFromForm() and the refresh methods use later. Validators set here run when submit() calls
// validateAll() on the form; the category, barcode and HSN fields are given none, so they can be
// left blank.
QWidget *AddProductModal::buildForm()
{
    m_form = new QWidget();
    m_form->setObjectName(QStringLiteral("addProductForm"));
    auto *column = new QVBoxLayout(m_form);
    const int pad = m_compact ? 16 : 24;
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(m_compact ? 12 : 16);

    AppTextFieldConfig name = fieldConfig(QStringLiteral("Product Name *"), QStringLiteral("e.g., Basmati Rice 5kg"), ui::Icon::inventory);
    name.textInputAction = TextInputAction::next;
    name.validator = [](const QString &text) { return Validators::name(text, QStringLiteral("Product name")); };
    m_name = new AppTextField(std::move(name), m_form);
    m_name->setObjectName(QStringLiteral("productNameField"));
    column->addWidget(m_name);

    AppTextFieldConfig category = fieldConfig(QStringLiteral("Category"), QStringLiteral("e.g., Groceries, Snacks, Beverages"), ui::Icon::category);
    category.textInputAction = TextInputAction::next;
    m_category = new AppTextField(std::move(category), m_form);
    m_category->setObjectName(QStringLiteral("productCategoryField"));
    column->addWidget(m_category);

    auto *prices = new QHBoxLayout();
    prices->setSpacing(12);
    // Typing gives no minus sign, but a product saved with a negative price (an older import)
    // shows it here: it is not saved again as it is.
    m_price = new CurrencyTextField(QStringLiteral("Selling Price *"), false, m_form,
                                    [](const QString &text) { return Validators::amount(text, QStringLiteral("Price")); });
    m_price->setObjectName(QStringLiteral("productPriceField"));
    m_purchasePrice = new CurrencyTextField(QStringLiteral("Cost Price"), false, m_form,
                                            [](const QString &text) { return Validators::amount(text, QStringLiteral("Cost price")); });
    m_purchasePrice->setObjectName(QStringLiteral("productCostField"));
    prices->addWidget(m_price, 1);
    prices->addWidget(m_purchasePrice, 1);
    column->addLayout(prices);

    auto *stock = new QHBoxLayout();
    stock->setSpacing(12);
    AppTextFieldConfig stockConfig = countConfig(QStringLiteral("Current Stock *"));
    stockConfig.validator = [](const QString &text) { return Validators::positiveNumber(text); };
    m_stock = new AppTextField(std::move(stockConfig), m_form);
    m_stock->setObjectName(QStringLiteral("productStockField"));
    AppTextFieldConfig lowStockConfig = countConfig(QStringLiteral("Low Stock Alert"));
    lowStockConfig.validator = [](const QString &text) { return Validators::count(text, QStringLiteral("Low stock alert"), false); };
    m_lowStock = new AppTextField(std::move(lowStockConfig), m_form);
    m_lowStock->setObjectName(QStringLiteral("productLowStockField"));
    stock->addWidget(m_stock, 1);
    stock->addWidget(m_lowStock, 1);
    column->addLayout(stock);

    column->addWidget(formCaption(QStringLiteral("Unit"), m_form));
    column->addWidget(buildUnitChips(m_form));
    column->addWidget(buildBarcodeField(m_form));

    // The box is built with empty labels; refreshLookupBox() hides it until a barcode lookup has
    // found something.
    m_lookupBox = new QFrame(m_form);
    m_lookupBox->setObjectName(QStringLiteral("productLookupBox"));
    m_lookupBox->setAttribute(Qt::WA_StyledBackground);
    m_lookupBox->setStyleSheet(QStringLiteral("#productLookupBox { background-color: %1; border: 1px solid %2; border-radius: 8px; }")
                                   .arg(themeColors::css(themeColors::withAlpha(productColors::success, 0.1)),
                                        themeColors::css(themeColors::withAlpha(productColors::success, 0.3))));
    auto *lookupRow = new QHBoxLayout(m_lookupBox);
    lookupRow->setContentsMargins(12, 10, 12, 10);
    lookupRow->addWidget(new ui::IconLabel(ui::Icon::checkCircle, productColors::success, 20, m_lookupBox), 0, Qt::AlignTop);
    auto *lookupText = new QVBoxLayout();
    m_lookupName = new QLabel(m_lookupBox);
    m_lookupName->setObjectName(QStringLiteral("productLookupName"));
    // Names and brands come from the barcode lookup. Plain text format shows them letter for
    // letter, where a QLabel would otherwise guess and might render markup in them.
    m_lookupName->setTextFormat(Qt::PlainText);
    m_lookupName->setStyleSheet(QStringLiteral("font-weight: 700; background: transparent;"));
    m_lookupBrand = new QLabel(m_lookupBox);
    m_lookupBrand->setObjectName(QStringLiteral("productLookupBrand"));
    m_lookupBrand->setTextFormat(Qt::PlainText);
    m_lookupBrand->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 12px; background: transparent;"));
    lookupText->addWidget(m_lookupName);
    lookupText->addWidget(m_lookupBrand);
    lookupRow->addLayout(lookupText, 1);
    column->addWidget(m_lookupBox);

    m_hsnCode = new AppTextField(fieldConfig(QStringLiteral("HSN/SAC Code (Optional)"), QStringLiteral("e.g., 19021030"), ui::Icon::tag),
                                 m_form);
    m_hsnCode->setObjectName(QStringLiteral("productHsnField"));
    column->addWidget(m_hsnCode);

    column->addWidget(formCaption(QStringLiteral("Product Image"), m_form));
    column->addWidget(buildImageBox(m_form));

    m_submit = new AppButton(isEditing() ? QStringLiteral("✅ UPDATE PRODUCT") : QStringLiteral("✅ ADD PRODUCT"),
                             [this] { async::fireAndForget(submit(this), QStringLiteral("Save product")); }, false, QColor(), m_form);
    m_submit->setObjectName(QStringLiteral("productSubmit"));
    column->addSpacing(8);
    column->addWidget(m_submit);
    column->addStretch(1);
    return m_form;
}

// Each chip's id is its unit's Kind as an int. fill() selects by that same number and the handler
// below casts it back, so the three conversions must stay in step.
QWidget *AddProductModal::buildUnitChips(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("productUnitChips"));
    // A wrap, as many chips to a line as fit, 8 apart each way.
    auto *flow = new ui::FlowLayout(box, 8, 8);
    m_units = new ui::ChoiceChipGroup(box);
    for (const ProductUnit &unit : ProductUnit::values()) {
        auto *chip = new ui::ChoiceChip(unit.displayName(), box);
        chip->setObjectName(QStringLiteral("unitChip_") + unit.name());
        if (m_compact)
            chip->setStyleSheet(QStringLiteral("font-size: 12px;"));
        m_units->addChip(chip, int(ProductUnit::Kind(unit)));
        flow->addWidget(chip);
    }
    // The chosen unit lives in m_selectedUnit, not in the chips: productFromForm() reads only that
    // member.
    connect(m_units, &ui::ChoiceChipGroup::selectionChanged, this,
            [this](int id) { m_selectedUnit = ProductUnit(ProductUnit::Kind(id)); });
    return box;
}

// Puts the scan button and the lookup spinner into one slot at the end of the barcode field, so
// that only one of them shows at a time.
QWidget *AddProductModal::buildBarcodeField(QWidget *parent)
{
    m_scanSlot = new QStackedWidget();
    m_scanSlot->setObjectName(QStringLiteral("productScanSlot"));
    auto *scan = new ui::IconButton(ui::Icon::qrScanner, themeColors::readable(this, AppColors::primary), 22);
    scan->setObjectName(QStringLiteral("productScanButton"));
    scan->setToolTip(QStringLiteral("Scan barcode"));
    connect(scan, &QAbstractButton::clicked, this, [this] { async::fireAndForget(scanAndLookupBarcode(this), QStringLiteral("Scan barcode")); });
    auto *spinner = new ui::Spinner();
    spinner->setObjectName(QStringLiteral("productLookupSpinner"));
    spinner->setFixedSize(20, 20);
    auto *spinnerBox = new QWidget();
    auto *spinnerLayout = new QHBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(8, 0, 8, 0);
    spinnerLayout->addWidget(spinner);
    // The order of these two pages matters: refreshBusy() picks them by number, 0 for the button
    // and 1 for the spinner.
    m_scanSlot->addWidget(scan);
    m_scanSlot->addWidget(spinnerBox);
    // One fixed size for both pages keeps the field from shifting when the button gives way to the
    // spinner.
    m_scanSlot->setFixedSize(40, 36);
    AppTextFieldConfig barcode = fieldConfig(QStringLiteral("Barcode (Optional)"), QStringLiteral("Scan or enter barcode"), ui::Icon::barcode);
    barcode.suffixIcon = m_scanSlot;
    m_barcode = new AppTextField(std::move(barcode), parent);
    m_barcode->setObjectName(QStringLiteral("productBarcodeField"));
    return m_barcode;
}

// Stacks the three states of the image box. refreshImageBox() selects them by number, so they must
// be added in this order: 0 uploading, 1 image shown, 2 empty and clickable.
QWidget *AddProductModal::buildImageBox(QWidget *parent)
{
    m_imageBox = new QStackedWidget(parent);
    m_imageBox->setObjectName(QStringLiteral("productImageBox"));
    m_imageBox->setFixedHeight(120);
    m_imageBox->setStyleSheet(QStringLiteral("#productImageBox > QWidget { border: 1px solid %1; border-radius: 12px; background: transparent; }")
                                  .arg(themeColors::css(themeColors::divider(this))));

    auto *uploading = new QFrame(m_imageBox);
    auto *uploadingLayout = new QHBoxLayout(uploading);
    auto *spinner = new ui::Spinner(uploading);
    spinner->setObjectName(QStringLiteral("productImageSpinner"));
    spinner->setFixedSize(28, 28);
    uploadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_imageBox->addWidget(uploading);

    auto *shown = new QFrame(m_imageBox);
    shown->setObjectName(QStringLiteral("productImageShown"));
    auto *shownLayout = new QGridLayout(shown);
    shownLayout->setContentsMargins(4, 4, 4, 4);
    m_image = new QLabel(shown);
    m_image->setObjectName(QStringLiteral("productImage"));
    m_image->setAlignment(Qt::AlignCenter);
    m_image->setStyleSheet(QStringLiteral("border: none;"));
    shownLayout->addWidget(m_image, 0, 0);
    auto *clear = new ui::IconButton(ui::Icon::close, Qt::white, 14, shown);
    clear->setObjectName(QStringLiteral("productImageClear"));
    clear->setToolTip(QStringLiteral("Remove image"));
    clear->setPadding(4);
    // Black at 138 of 255, about 54 percent opaque, keeps the white cross readable on light and
    // dark pictures alike.
    clear->setBackground(QColor(0, 0, 0, 138));
    // Clearing changes the form alone. The product gets the change only when it is saved, so
    // closing the sheet instead leaves its image as it was.
    connect(clear, &QAbstractButton::clicked, this, [this] {
        m_imageUrl.reset();
        refreshImageBox();
    });
    // The button shares the grid cell of the picture, so it lies over the picture's top right
    // corner instead of taking space beside it.
    shownLayout->addWidget(clear, 0, 0, Qt::AlignTop | Qt::AlignRight);
    m_imageBox->addWidget(shown);

    auto *empty = new ClickableBox([this] { async::fireAndForget(uploadImage(this), QStringLiteral("Upload product image")); }, m_imageBox);
    empty->setObjectName(QStringLiteral("productImageEmpty"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(new ui::IconLabel(ui::Icon::addPhoto, themeColors::onSurfaceVariant(this), 32, empty), 0, Qt::AlignHCenter);
    auto *hint = new QLabel(QStringLiteral("Tap to upload image"), empty);
    hint->setStyleSheet(QStringLiteral("border: none; color: %1;").arg(themeColors::css(themeColors::onSurfaceVariant(this))));
    emptyLayout->addWidget(hint, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    m_imageBox->addWidget(empty);
    return m_imageBox;
}

// Optional values that are missing become empty fields, which productFromForm() reads back as
// none, so an edit that leaves them alone does not invent values. A new product starts with a
// stock of 0 and an alert level of 5, and keeps the unit that m_selectedUnit already holds.
void AddProductModal::fill()
{
    if (m_product) {
        const ProductModel &p = *m_product;
        m_name->setText(p.name());
        m_price->setText(decimalText(p.price()));
        m_purchasePrice->setText(p.purchasePrice() ? decimalText(*p.purchasePrice()) : QString());
        m_stock->setText(QString::number(p.stock()));
        m_lowStock->setText(p.lowStockAlert() ? QString::number(*p.lowStockAlert()) : QString());
        m_barcode->setText(p.barcode().value_or(QString()));
        m_category->setText(p.category().value_or(QString()));
        m_hsnCode->setText(p.hsnCode().value_or(QString()));
        m_selectedUnit = p.unit();
        m_imageUrl = p.imageUrl();
    } else {
        m_stock->setText(QStringLiteral("0"));
        m_lowStock->setText(QStringLiteral("5"));
    }
    // From here on the steps serve both cases and need the state set above: the chip follows
    // m_selectedUnit, and the image box follows m_imageUrl.
    m_units->select(int(ProductUnit::Kind(m_selectedUnit)));
    refreshBusy();
    refreshLookupBox();
    refreshImageBox();
}

// Reads the fields as they stand and reports no errors, so submit() validates the form first.
// Where text does not parse, the price falls back to Money(), the stock to 0 and the cost price to
// none.
ProductModel AddProductModal::productFromForm() const
{
    const QString purchase = m_purchasePrice->text();
    const QString lowStock = m_lowStock->text();
    std::optional<int> lowStockAlert = wholeOrNone(lowStock);
    // A new product starts with a level of 5; an edit keeps the field's choice, empty included.
    if (!lowStockAlert && !isEditing())
        lowStockAlert = 5;
    // Designated initializers must follow the order in which the fields are declared. An edit
    // keeps the product's id and creation time; a new product has an empty id, the present time as
    // its creation time and no update time.
    return ProductModel(ProductModel::Fields{
        .id = m_product ? m_product->id() : QString(),
        .name = m_name->text().trimmed(),
        .price = Money::parse(m_price->text()).value_or(Money()),
        .purchasePrice = purchase.isEmpty() ? std::nullopt : Money::parse(purchase),
        .stock = wholeOrNone(m_stock->text()).value_or(0),
        .unit = m_selectedUnit,
        .lowStockAlert = lowStockAlert,
        .barcode = trimmedOrNone(m_barcode),
        .imageUrl = m_imageUrl,
        .category = trimmedOrNone(m_category),
        .hsnCode = trimmedOrNone(m_hsnCode),
        .createdAt = m_product ? m_product->createdAt() : Clock::now(),
        // An edit is a change: it carries its time.
        .updatedAt = m_product ? std::optional<Timestamp>(Clock::now()) : std::nullopt,
    });
}

// Call it after any change to m_saving, m_lookingUp or m_uploading; the flags have no effect on
// the screen by themselves. The image box is included because uploading is one of its states.
void AddProductModal::refreshBusy()
{
    m_submit->setLoading(m_saving);
    m_scanSlot->setCurrentIndex(m_lookingUp ? 1 : 0);
    refreshImageBox();
}

void AddProductModal::refreshLookupBox()
{
    // The visibility is set before the early return, so that having no result also hides the box.
    m_lookupBox->setVisible(m_lookupResult.has_value());
    if (!m_lookupResult)
        return;
    m_lookupName->setText(QStringLiteral("Found: ") + ui::isolated(m_lookupResult->displayName()));
    m_lookupBrand->setVisible(m_lookupResult->brands.has_value());
    m_lookupBrand->setText(QStringLiteral("Brand: ") + m_lookupResult->brands.value_or(QString()));
}

// Picks the page from m_uploading and m_imageUrl, and for an image starts loading it in the
// background. Each call with an address starts such a load, so it can overlap an earlier one.
void AddProductModal::refreshImageBox()
{
    // An upload takes precedence over any address, so the spinner shows even while a previous
    // image is still set.
    if (m_uploading) {
        m_imageBox->setCurrentIndex(0);
        return;
    }
    if (!m_imageUrl || m_imageUrl->isEmpty()) {
        m_imageBox->setCurrentIndex(2);
        return;
    }
    m_imageBox->setCurrentIndex(1);
    const QString url = *m_imageUrl;
    // The broken-image mark goes in first and is replaced only when a picture has arrived, so a
    // slow or failed load never leaves the previous picture on show.
    m_image->setPixmap(ui::Icons::pixmap(ui::Icon::imageOff, themeColors::onSurfaceVariant(this), 40, devicePixelRatioF()));
    QPointer<AddProductModal> self(this);
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine's frame, while captures would vanish with the temporary lambda at the first
    // suspension.
    async::fireAndForget(
        [](QPointer<AddProductModal> self, QString url) -> QCoro::Task<> {
            QImage image;
            try {
                auto load = ui::NetworkImageCache::load(QUrl(url));
                image = co_await std::move(load);
            } catch (...) {
                co_return; // the broken-image mark stays
            }
            // By now the sheet may be gone, or its image removed or replaced. Comparing addresses
            // drops a picture that arrives late: if A is still loading when B is set, A's result
            // no longer matches and is ignored. The height of 110 fits the 120 pixel box, whose
            // margins of 4 above and below leave 112.
            if (self && self->m_imageUrl == url && !image.isNull())
                self->m_image->setPixmap(QPixmap::fromImage(image.scaledToHeight(110, Qt::SmoothTransformation)));
        }(self, url),
        QStringLiteral("Product image"));
}

void AddProductModal::close()
{
    // Does nothing when the form is not inside a bottom sheet.
    if (auto *sheet = ui::BottomSheet::of(this))
        sheet->dismiss();
}

// Saves the form through the service and closes the sheet on success; on failure the sheet stays
// open with its text, ready for another try. The task starts running at once, so self is still
// alive up to the first co_await. After that it is tested before each use.
QCoro::Task<> AddProductModal::submit(QPointer<AddProductModal> self)
{
    // The saving flag stops a second press from storing the product twice while the first save is
    // on its way.
    if (self->m_saving || !AppTextField::validateAll(self->m_form))
        co_return;
    // The window is remembered before the sheet is dismissed, so that the success message has
    // somewhere to appear other than the closing sheet.
    QPointer<QWidget> host = self->window();
    self->m_saving = true;
    self->refreshBusy();
    // The product, the service and the editing flag are taken before the wait and live in the
    // coroutine's frame. The save can therefore finish even if the sheet is destroyed meanwhile,
    // and it stays with the service that was current when the button was pressed.
    const ProductModel product = self->productFromForm();
    const ProductsService service = productsServiceProvider(self->m_scope).value();
    const bool editing = self->isEditing();
    try {
        if (editing) {
            auto update = service.updateProduct(product);
            co_await std::move(update);
        } else {
            auto add = service.addProduct(product);
            co_await std::move(add);
        }
        if (self) {
            self->close();
            QWidget *target = host ? host.data() : self.data();
            showProductSnack(target, editing ? QStringLiteral("Product updated") : QStringLiteral("Product added"), productColors::success);
        }
    } catch (const std::exception &error) {
        const QString why = plainFailureText(error, QStringLiteral("Product save"));
        if (self)
            showProductSnack(self, QStringLiteral("Failed: ") + why, productColors::error);
    }
    // Reached after success and failure alike, so the button does not stay in its loading state.
    if (self) {
        self->m_saving = false;
        self->refreshBusy();
    }
}

// Uploads a picked picture and keeps its address in the form; the product itself changes only on
// saving. While one upload runs, further calls return at once.
QCoro::Task<> AddProductModal::uploadImage(QPointer<AddProductModal> self)
{
    if (self->m_uploading)
        co_return;
    self->m_uploading = true;
    self->refreshBusy();
    try {
        auto upload = ImageService::pickAndUploadProductImage();
        const std::optional<QString> url = co_await std::move(upload);
        // No address means there is nothing to set: the earlier image stays and no message
        // appears.
        if (self && url) {
            self->m_imageUrl = url;
            showProductSnack(self, QStringLiteral("✅ Image uploaded"), productColors::success);
        }
    } catch (const std::exception &error) {
        const QString why = plainFailureText(error, QStringLiteral("Image upload"));
        if (self)
            showProductSnack(self, QStringLiteral("Image upload failed: ") + why, productColors::error);
    }
    if (self) {
        // The flag must be cleared before the refresh, or the box would stay on the spinner. This
        // refresh is also what brings the new picture on screen.
        self->m_uploading = false;
        self->refreshBusy();
    }
}

// Scans a code, puts it in the barcode field and then looks the product up. The code stays in the
// field whatever the lookup gives, so the rest can be typed by hand.
QCoro::Task<> AddProductModal::scanAndLookupBarcode(QPointer<AddProductModal> self)
{
    if (self->m_lookingUp)
        co_return;
    auto scan = BarcodeScannerService::scanBarcode(self);
    const std::optional<QString> code = co_await std::move(scan);
    if (!code || !self)
        co_return;
    self->m_barcode->setText(*code);
    // The flag is set only once a code is in, so the spinner stands for the lookup and not for the
    // scanning. A cancelled scan returns above with nothing to undo.
    self->m_lookingUp = true;
    self->refreshBusy();
    try {
        auto lookup = BarcodeLookupService::lookupBarcode(*code);
        const std::optional<BarcodeProduct> found = co_await std::move(lookup);
        if (self) {
            if (!found) {
                showProductSnack(self, QStringLiteral("Product not found in database"), productColors::warning);
            } else {
                self->m_lookupResult = found;
                // A found name fills only an empty field; a name already typed, or loaded for an
                // edit, is kept.
                if (self->m_name->text().isEmpty())
                    self->m_name->setText(found->displayName());
                self->refreshLookupBox();
                showProductSnack(self, QStringLiteral("Found: ") + ui::isolated(found->displayName()), productColors::success);
            }
        }
    } catch (const std::exception &error) {
        // A failed lookup is only logged, with no message on screen, and the form remains usable.
        qDebug().noquote() << QStringLiteral("Barcode lookup error: ") + QString::fromUtf8(error.what());
    }
    if (self) {
        self->m_lookingUp = false;
        self->refreshBusy();
    }
}

// Asks for confirmation, deletes the stored product and closes the sheet. For a new product it
// returns at once, as there is nothing stored yet.
QCoro::Task<> AddProductModal::deleteProduct(QPointer<AddProductModal> self)
{
    if (!self->m_product)
        co_return;
    // The id is copied before the first wait, so the deletion does not depend on the sheet's own
    // product later.
    const QString id = self->m_product->id();
    auto ask = confirmProductDeletion(self, productDeletionWarning());
    const bool confirmed = co_await std::move(ask);
    // The sheet can go away while the question is open; then nothing is deleted, even if the
    // answer was yes.
    if (!confirmed || !self)
        co_return;
    const ProductsService service = productsServiceProvider(self->m_scope).value();
    // A failed delete is left to the program's error handler; the sheet stays.
    auto removal = service.deleteProduct(id);
    co_await std::move(removal);
    if (self)
        self->close();
}

} // namespace tolvex
