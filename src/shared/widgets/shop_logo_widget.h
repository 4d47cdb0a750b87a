#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace tolvex {

// The shop's logo in a rounded square: an image from a web address (cached on disk) or a local
// file; without one, or when it cannot be loaded, a white shop-front on the primary colour.
class ShopLogoWidget : public QWidget {
    Q_OBJECT
public:
    ShopLogoWidget(std::optional<QString> logoPath, int size, qreal borderRadius, int iconSize,
                   QWidget *parent = nullptr);

    void setLogoPath(std::optional<QString> logoPath);
    std::optional<QString> logoPath() const { return m_logoPath; }
    // True while the shop-front stands in for a logo.
    bool showsFallback() const { return m_state == State::fallback; }
    bool isLoading() const { return m_state == State::loading; }
    QImage image() const { return m_image; }

    QSize sizeHint() const override { return {m_size, m_size}; }

Q_SIGNALS:
    // The network logo arrived or failed.
    void loaded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    enum class State { fallback, loading, network, file };
    friend struct ShopLogoLoader;
    void showNetworkImage(const QImage &image);
    void showFallback();

    std::optional<QString> m_logoPath;
    int m_size;
    qreal m_radius;
    int m_iconSize;
    State m_state = State::fallback;
    QImage m_image;
    quint64 m_generation = 0;
};

} // namespace tolvex
