#pragma once

// Sends a saved bill out: the plain-text bill for messages, the SMS link, the one-page A5
// invoice as a PDF (drawn on a worker), the print dialog with that invoice, and the share
// dialog with the invoice file. None of the sharing operations fails to its caller: each reports
// its failure in a red snack bar of the given context while that context is still shown.

#include "models/bill_model.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

class QWidget;
class QPainter;
class QRectF;

namespace tolvex {

class BillShareService {
public:
    // "05 Mar 2025, 02:07 PM" in local time, English month names.
    static QString billDate(Timestamp at);
    // The text bill, every line ending with a line break.
    static QString generateBillText(const BillModel &bill);
    // "sms:" + the number as digits with the country code + "?body=" + the text bill.
    static QUrl smsLink(const BillModel &bill, const QString &phone);

    // The invoice's PDF bytes; a failure of the writer reaches the caller.
    static QCoro::Task<QByteArray> generateBillPdf(BillModel bill);
    // Paints the invoice onto a device whose units are points, inside `page` (the whole page);
    // bills too long for one page continue on further pages through `newPage`.
    static void paintInvoice(QPainter &painter, const QRectF &page, const BillModel &bill,
                             const std::function<void()> &newPage);

    // The invoice PDF through the share dialog, with "Invoice #INV-<n> - <total>".
    static QCoro::Task<> shareViaWhatsApp(BillModel bill, QWidget *context);
    static QCoro::Task<> shareGeneral(BillModel bill, QWidget *context);
    // Opens the SMS link when the desktop can, else the text bill through the share dialog.
    static QCoro::Task<> shareViaSms(BillModel bill, QString phone, QWidget *context);
    // The system print dialog with the invoice, job "Invoice_<n>".
    static QCoro::Task<> downloadPdf(BillModel bill, QWidget *context);

    static QString invoiceFileName(const BillModel &bill);
    static QString shareText(const BillModel &bill);

private:
    static QCoro::Task<> sharePdf(BillModel bill, QWidget *context);
};

} // namespace tolvex
