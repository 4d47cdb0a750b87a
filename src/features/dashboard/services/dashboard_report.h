#pragma once

// What leaves the dashboard: the short text report for the share dialog and the one-page A4
// PDF report for the print dialog. Both read the figures and the period once, when pressed.

#include "models/sales_summary_model.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

class QPainter;
class QRectF;
class QWidget;

namespace tolvex {

class AppLocalizations;

namespace state {
class AppScope;
}

class DashboardReport {
public:
    // The period's name alone ("This Week" for an earlier week too); custom reads "Custom".
    static QString periodLabel(const AppLocalizations &texts, ReportPeriod period);
    // "14 Jan 2026" for one day, "12 Jan - 18 Jan" within a year, else both with their years.
    static QString rangeLabel(const DateRange &range);
    // The signed-in shop's name; "Tolvex" when nobody is signed in.
    static QString shopName(state::AppScope &scope);

    static QString shareText(const SalesSummary &summary, const QString &periodLabel, const AppLocalizations &texts,
                             const QString &shopName);
    // Paints the report onto a device whose units are points, the whole A4 page being `page`.
    static void paintPdf(QPainter &painter, const QRectF &page, const SalesSummary &summary, const QString &periodLabel,
                         const QString &rangeLabel, const QString &shopName);
    // The report as PDF bytes (A4, 2 cm margins).
    static QByteArray pdfBytes(const SalesSummary &summary, const QString &periodLabel, const QString &rangeLabel,
                               const QString &shopName);

    // The share dialog with the text; nothing while the figures have no value.
    static void shareReport(QWidget *context, state::AppScope &scope);
    // The print dialog with the report; a snack bar while the figures are loading or failed.
    static QCoro::Task<> exportPdf(QWidget *context, state::AppScope &scope);
};

} // namespace tolvex
