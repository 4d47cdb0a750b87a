#pragma once

// The sheet in which a product is added or edited: the form with its rules and input filters,
// the unit chips, the barcode with scan and look-up, the image upload, save and (when editing)
// delete. A failed save keeps everything entered and says why.

#include "core/services/barcode_service.h"
#include "models/product_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedWidget;

namespace tolvex {

class AppButton;
class AppTextField;
namespace state {
class AppScope;
}
namespace ui {
class BottomSheet;
class ChoiceChipGroup;
class IconButton;
class Spinner;
} // namespace ui

class AddProductModal : public QWidget {
    Q_OBJECT
public:
    // `compact`: the small sizes of a window narrower than 600.
    AddProductModal(state::AppScope &scope, std::optional<ProductModel> product, bool compact = false, QWidget *parent = nullptr);

    // Opens the sheet (85 % of the window's height) over `context`'s window.
    static ui::BottomSheet *open(QWidget *context, state::AppScope &scope, std::optional<ProductModel> product);

    bool isEditing() const { return m_product.has_value(); }
    // The record that a save writes, from the form as it stands.
    ProductModel productFromForm() const;
    bool isSaving() const { return m_saving; }
    bool isLookingUp() const { return m_lookingUp; }
    bool isUploading() const { return m_uploading; }
    const std::optional<QString> &imageUrl() const { return m_imageUrl; }
    const std::optional<BarcodeProduct> &lookupResult() const { return m_lookupResult; }

    static QCoro::Task<> submit(QPointer<AddProductModal> self);
    static QCoro::Task<> uploadImage(QPointer<AddProductModal> self);
    static QCoro::Task<> scanAndLookupBarcode(QPointer<AddProductModal> self);
    static QCoro::Task<> deleteProduct(QPointer<AddProductModal> self);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildForm();
    QWidget *buildUnitChips(QWidget *parent);
    QWidget *buildBarcodeField(QWidget *parent);
    QWidget *buildImageBox(QWidget *parent);
    void fill();
    void refreshBusy();
    void refreshLookupBox();
    void refreshImageBox();
    void close();

    state::AppScope &m_scope;
    std::optional<ProductModel> m_product;
    bool m_compact = false;
    bool m_saving = false;
    bool m_lookingUp = false;
    bool m_uploading = false;
    std::optional<BarcodeProduct> m_lookupResult;
    std::optional<QString> m_imageUrl;
    ProductUnit m_selectedUnit = ProductUnit::piece;

    QWidget *m_form = nullptr;
    AppTextField *m_name = nullptr;
    AppTextField *m_category = nullptr;
    AppTextField *m_price = nullptr;
    AppTextField *m_purchasePrice = nullptr;
    AppTextField *m_stock = nullptr;
    AppTextField *m_lowStock = nullptr;
    AppTextField *m_barcode = nullptr;
    AppTextField *m_hsnCode = nullptr;
    ui::ChoiceChipGroup *m_units = nullptr;
    QStackedWidget *m_scanSlot = nullptr;
    QWidget *m_lookupBox = nullptr;
    QLabel *m_lookupName = nullptr;
    QLabel *m_lookupBrand = nullptr;
    QStackedWidget *m_imageBox = nullptr;
    QLabel *m_image = nullptr;
    AppButton *m_submit = nullptr;
};

} // namespace tolvex
