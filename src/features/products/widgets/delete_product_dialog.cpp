#include "features/products/widgets/delete_product_dialog.h"

#include <QCoroSignal>
#include <QDialog>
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
    QPointer<QDialog> dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("deleteProductDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Delete Product?"));
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    auto *title = new QLabel(QStringLiteral("Delete Product?"), dialog);
    title->setObjectName(QStringLiteral("deleteProductTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    layout->addWidget(title);
    auto *body = new QLabel(text, dialog);
    body->setObjectName(QStringLiteral("deleteProductText"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("deleteProductCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *confirm = new QPushButton(QStringLiteral("Delete"), dialog);
    confirm->setObjectName(QStringLiteral("deleteProductConfirm"));
    confirm->setProperty("variant", QStringLiteral("text"));
    confirm->setStyleSheet(QStringLiteral("color: #EF4444;"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setMinimumWidth(360);
    dialog->setMaximumWidth(480);
    auto closed = qCoro(dialog.data(), &QDialog::finished);
    dialog->open();
    const int result = co_await std::move(closed);
    co_return result == QDialog::Accepted;
}

} // namespace tolvex
