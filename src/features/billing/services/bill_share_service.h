#pragma once

// Sends a saved bill out: the plain-text bill for messages, the SMS link, the one-page A5
// invoice as a PDF (drawn on a worker), the print dialog with that invoice, and the share
// dialog with the invoice file. None of the sharing operations fails to its caller: each reports
// its failure in a red snack bar of the given context while that context is still shown.

#include "models/bill_model.h"
#include "models/user_model.h"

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
    // The seller that a bill names: the shop's name from its profile, "My Shop" when there is
    // no profile or its name is blank.
    static QString shopNameOf(const std::optional<UserModel> &profile);

    // "05 Mar 2025, 02:07 PM" in local time, English month names.
    static QString billDate(Timestamp at);
    // The text bill, every line ending with a line break.
    static QString generateBillText(const BillModel &bill, const QString &shopName);
    // "sms:" + the number as digits with the country code + "?body=" + the text bill.
    static QUrl smsLink(const BillModel &bill, const QString &phone, const QString &shopName);

    // The invoice's PDF bytes; a failure of the writer reaches the caller.
    static QCoro::Task<QByteArray> generateBillPdf(BillModel bill, QString shopName);
    // Paints the invoice onto a device whose units are points, inside `page` (the whole page);
    // bills too long for one page continue on further pages through `newPage`.
    static void paintInvoice(QPainter &painter, const QRectF &page, const BillModel &bill, const QString &shopName,
                             const std::function<void()> &newPage);

    // The invoice PDF through the share dialog, with "Invoice #INV-<n> - <total>"; its WhatsApp
    // button opens the chat of `phone` (the bill's customer), or asks whom to send to without one.
    static QCoro::Task<> shareViaWhatsApp(BillModel bill, QString shopName, QWidget *context, QString phone = {});
    static QCoro::Task<> shareGeneral(BillModel bill, QString shopName, QWidget *context);
    // Opens the SMS link when the desktop can, else the text bill through the share dialog.
    static QCoro::Task<> shareViaSms(BillModel bill, QString phone, QString shopName, QWidget *context);
    // The system print dialog with the invoice, job "Invoice_<n>".
    static QCoro::Task<> downloadPdf(BillModel bill, QString shopName, QWidget *context);

    static QString invoiceFileName(const BillModel &bill);
    static QString shareText(const BillModel &bill);

private:
    static QCoro::Task<> sharePdf(BillModel bill, QString shopName, QWidget *context, QString phone = {});
};

} // namespace tolvex
