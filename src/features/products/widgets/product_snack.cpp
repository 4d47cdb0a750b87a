/*
 * Shows a product message as a snack bar whose background is the colour the caller passes.
 */
#include "features/products/widgets/product_snack.h"

#include "platform/ui/snack_bar.h"

namespace tolvex {

void showProductSnack(QWidget *context, const QString &text, const QColor &color)
{
    ui::SnackBarOptions options;
    options.backgroundColor = color;
    ui::showSnackBar(context, text, options);
}

} // namespace tolvex
