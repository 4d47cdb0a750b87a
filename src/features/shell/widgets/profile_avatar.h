#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

namespace tolvex {

// The owner's round photo in the shells: the image at the profile's photo address when that is
// a web address, otherwise a person icon on a plain circle. A local file path is never read.
class ProfileAvatar : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor background;
        QColor iconColor;
        int iconSize = 16;
    };

    ProfileAvatar(std::optional<QString> path, int radius, Look look, QWidget *parent = nullptr);

    // Not empty and beginning with "http".
    static bool isWebAddress(const std::optional<QString> &path);

    bool showsImage() const { return !m_image.isNull(); }
    int radius() const { return m_radius; }

    QSize sizeHint() const override { return {2 * m_radius, 2 * m_radius}; }

Q_SIGNALS:
    // The web image arrived or failed.
    void loaded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend struct AvatarLoader;

    int m_radius;
    Look m_look;
    QImage m_image;
};

} // namespace tolvex
