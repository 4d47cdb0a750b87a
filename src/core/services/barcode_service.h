#pragma once

// Barcodes into the program: the scanner sheet (camera view and manual entry) and the look-up
// of a code in the public product database, which names the product behind it.

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

namespace tolvex {

// The answer of a look-up.
struct BarcodeProduct {
    QString name; // "Unknown Product" when the database gives none
    std::optional<QString> brands;

    // The brands, a blank and the name when there are brands; otherwise the name.
    QString displayName() const;
    static BarcodeProduct fromOpenFoodFacts(const QJsonObject &answer);
    bool operator==(const BarcodeProduct &) const = default;
};

class BarcodeLookupService {
public:
    // How long a look-up waits for the database.
    static constexpr std::chrono::milliseconds kTimeout{10000};

    // Looks the code's digits up; none for a code without digits, a product not found, an HTTP
    // error, a time-out or an answer that cannot be read. Never throws.
    static QCoro::Task<std::optional<BarcodeProduct>> lookupBarcode(QString code);
    // The code's digits, in order (leading zeros kept).
    static QString digitsOf(const QString &code);

    // Tests shorten the wait in the current application scope.
    static void setTimeout(std::chrono::milliseconds timeout);
};

// The scanner sheet: a header with the torch and close buttons, the camera view with its aiming
// frame, and "Enter code manually". Without camera support the view shows and detects nothing,
// and codes come from the manual entry. The first code handed on closes the sheet with it.
class BarcodeScannerModal : public QWidget {
    Q_OBJECT
public:
    explicit BarcodeScannerModal(QWidget *parent = nullptr);

    // What the camera reports: a batch of detected codes (a code may carry no value). The
    // first value of the first batch with one is handed on; later batches are ignored.
    void onDetect(const QList<std::optional<QString>> &barcodes);
    bool hasHandedOn() const { return m_handedOn; }
    bool isTorchOn() const { return m_torchOn; }

    // Opens the manual entry; its "Submit" hands the typed text on, exactly as typed.
    void showManualEntry();

Q_SIGNALS:
    void codeHandedOn(const QString &code);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void handOn(const QString &code);

    bool m_handedOn = false;
    bool m_torchOn = false;
};

class BarcodeScannerService {
public:
    // Shows the scanner sheet over `context`'s window; answers the code handed on (detected or
    // typed, exactly as typed), or none when the sheet was closed without one.
    static QCoro::Task<std::optional<QString>> scanBarcode(QWidget *context);
};

} // namespace tolvex
