#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

class QWidget;

namespace tolvex::ui {

// Asks where a finished PDF goes and takes it there: saved as "<fileName>.pdf" in the user's
// documents folder (never over an earlier file), or printed as a PDF job on one of the machine's
// printers. Raw queues (those in `rawQueues`, such as the receipt printer, and those the print
// server marks as raw) take only bytes their printer speaks, so they are never offered. A
// message over `context` then says where the document went. Cancelling does nothing; a failure
// to save or print throws.
QCoro::Task<> printOrSavePdf(QWidget *context, QString fileName, QByteArray pdf, QStringList rawQueues);

} // namespace tolvex::ui
