#pragma once

// The confirmation before a product is deleted: "Delete Product?" with the given text, "Cancel"
// and a red "Delete". Completes with true only for "Delete"; closing it otherwise is a no.

#include <QCoroTask>
#include <QString>

class QWidget;

namespace tolvex {

// The warning that every product deletion shows.
QString productDeletionWarning();

QCoro::Task<bool> confirmProductDeletion(QWidget *context, QString text);

} // namespace tolvex
