/*
 * Asks the user and reports the answer; the deletion itself is left to the caller. The coroutine
 * builds the content, passes it to ui::showDialog, suspends until the dialog closes and turns its
 * result code into a bool. The standard warning is a separate function because the body text is a
 * parameter, so a caller has to pass it in.
 */
#include "features/products/widgets/delete_product_dialog.h"

#include "platform/ui/modal_dialog.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

QString productDeletionWarning()
{
    return QStringLiteral("This product may appear in existing bills. Deleting it won't remove it from past bills, but it will "
                          "no longer be available for new sales.\n\nThis action cannot be undone.");
}

QCoro::Task<bool> confirmProductDeletion(QWidget *context, QString text)
{
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("deleteProductDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    auto *title = new QLabel(QStringLiteral("Delete Product?"), content);
    title->setObjectName(QStringLiteral("deleteProductTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    layout->addWidget(title);
    auto *body = new QLabel(text, content);
    body->setObjectName(QStringLiteral("deleteProductText"));
    // Keeps the text literal: the blank line in the warning stays a paragraph break, and a "<" in
    // the given text is not taken for markup.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), content);
    cancel->setObjectName(QStringLiteral("deleteProductCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *confirm = new QPushButton(QStringLiteral("Delete"), content);
    confirm->setObjectName(QStringLiteral("deleteProductConfirm"));
    confirm->setProperty("variant", QStringLiteral("text"));
    // The red is adjusted to a shade that can be read in the current theme, so the colour shown
    // may differ from the one given here.
    confirm->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::readable(content, QColor(0xEF, 0x44, 0x44)).name()));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    // Both buttons only close the dialog with a result code, which the code after co_await
    // evaluates. The dialog is looked up at the click, as the content is not inside one until
    // showDialog has run.
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalDialog::of(content)->reject(); });
    QObject::connect(confirm, &QPushButton::clicked, content, [content] { ui::ModalDialog::of(content)->accept(); });
    ui::DialogOptions options;
    options.maxWidth = 480;
    auto shown = ui::showDialog(context, content, options);
    const int result = co_await std::move(shown);
    co_return result == ui::ModalDialog::Accepted;
}

} // namespace tolvex
