#pragma once

// What the four settings tabs share: the shop and owner details being edited, the chosen
// currency and time zone, the busy flags and the printer list. One form lives while the location
// stays under /settings, so moving between tabs keeps what was typed; Save writes it all.

#include "features/auth/providers/auth_provider.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class QWidget;

namespace tolvex {

namespace state {
class AppScope;
}

class SettingsForm : public QObject {
    Q_OBJECT
public:
    // The eight text fields, in the order of the profile table.
    enum Field { shopName, ownerName, contactNumber, shopAddress, email, gst, upi, terms, fieldCount };

    static QString defaultFooter();

    // Filled once from the profile held in memory; later profile changes do not refill it.
    explicit SettingsForm(state::AppScope &scope);

    // The form of the settings page still on screen (tabs of one page share it), or a new one.
    static std::shared_ptr<SettingsForm> shared(state::AppScope &scope);

    state::AppScope &scope() const { return m_scope; }

    const QString &text(Field field) const { return m_texts[field]; }
    void setText(Field field, const QString &text);
    const QString &currency() const { return m_currency; }
    const QString &timezone() const { return m_timezone; }
    void setCurrency(const QString &currency);
    void setTimezone(const QString &timezone);

    // What Save writes: every field trimmed.
    ShopInfo shopInfo() const;

    // Where messages show: the settings page on screen (null once it is gone).
    void setHost(QWidget *host) { m_host = host; }
    QWidget *host() const { return m_host; }

    bool isSaving() const { return m_isSaving; }
    bool isUploadingLogo() const { return m_isUploadingLogo; }
    bool isUploadingProfileImage() const { return m_isUploadingProfileImage; }
    bool isLoadingPrinters() const { return m_isLoadingPrinters; }
    bool isSyncing() const { return m_isSyncing; }
    const QStringList &availablePrinters() const { return m_availablePrinters; }

    static QCoro::Task<> save(QPointer<SettingsForm> self);
    static QCoro::Task<> loadAvailablePrinters(QPointer<SettingsForm> self);
    static QCoro::Task<> syncNow(QPointer<SettingsForm> self);
    static QCoro::Task<> pickShopLogo(QPointer<SettingsForm> self);
    static QCoro::Task<> removeShopLogo(QPointer<SettingsForm> self);
    static QCoro::Task<> pickProfileImage(QPointer<SettingsForm> self);
    static QCoro::Task<> setGstEnabled(QPointer<SettingsForm> self, bool enabled);

Q_SIGNALS:
    void textChanged(tolvex::SettingsForm::Field field);
    // A flag, the printer list or the currency / time zone changed.
    void stateChanged();

private:
    // Shows a message on the page when it is still there.
    void notify(const QString &text, const QColor &background, int seconds = 4);
    void setFlag(bool &flag, bool value);
    // Where the profile's logo is stored now; empty when it has none.
    QString storedLogoPath() const;

    // Raises one busy flag for the life of a step and lowers it when the step ends, however it
    // ends, unless the form is gone by then.
    class BusyFlag {
    public:
        BusyFlag(SettingsForm *form, bool SettingsForm::*flag);
        ~BusyFlag();
        BusyFlag(const BusyFlag &) = delete;
        BusyFlag &operator=(const BusyFlag &) = delete;

    private:
        QPointer<SettingsForm> m_form;
        bool SettingsForm::*m_flag;
    };

    state::AppScope &m_scope;
    std::array<QString, fieldCount> m_texts;
    QString m_currency;
    QString m_timezone;
    QPointer<QWidget> m_host;
    bool m_isSaving = false;
    bool m_isUploadingLogo = false;
    bool m_isUploadingProfileImage = false;
    bool m_isLoadingPrinters = false;
    bool m_isSyncing = false;
    QStringList m_availablePrinters;
};

} // namespace tolvex
