#pragma once

#include "core/services/windows_update_service.h"

#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QProgressBar;
class QToolButton;

namespace tolvex {

// Wraps a page. Once the silent updates have failed three times, a strip in the theme colour
// above the page offers the update: tapping it downloads the update (with its progress in the
// strip), the close button puts the offer aside. It decides once, when first shown.
// An update refused as unsafe (a manifest or installer that failed its checks) shows in a strip
// of its own with the reason, from the start and whenever one is refused, until the owner closes
// it: its close button puts the refusal away for good.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBanner(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    bool isShowingBanner() const { return m_showBanner; }
    bool isDownloading() const { return m_isDownloading; }
    double progress() const { return m_progress; }
    const std::optional<AppVersionInfo> &versionInfo() const { return m_versionInfo; }
    // Whether the first-show check has finished.
    bool hasDecided() const { return m_decided; }
    // The refusal shown; none while none is.
    std::optional<QString> shownRefusal() const;

    // A tap on the strip, and its close button.
    void startDownload();
    void dismiss();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend struct UpdateBannerRun;
    void offer(const AppVersionInfo &info);
    void setProgress(double fraction);
    void finishDownload(bool staged);
    void refresh();
    void readRefusal();
    void hideRefusal();

    QWidget *m_child;
    QFrame *m_strip = nullptr;
    QLabel *m_text = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_percent = nullptr;
    QToolButton *m_close = nullptr;
    QFrame *m_refusalStrip = nullptr;
    QLabel *m_refusalText = nullptr;

    bool m_started = false;
    bool m_decided = false;
    bool m_showBanner = false;
    bool m_isDownloading = false;
    double m_progress = 0.0;
    std::optional<AppVersionInfo> m_versionInfo;
    std::optional<UpdateRefusal> m_refusal;
    QString m_hiddenRefusal; // the time and reason of the refusal the user closed
};

} // namespace tolvex
