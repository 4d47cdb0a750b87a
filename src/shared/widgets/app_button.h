#pragma once

#include <QColor>
#include <QPushButton>

#include <functional>

namespace tolvex {

namespace ui {
class Spinner;
}

// The full-width main button of the sheets: 56 high, the caption centred; while busy it shows
// a white spinner instead and cannot be pressed. Without an action it is disabled.
class AppButton : public QPushButton {
    Q_OBJECT
public:
    AppButton(const QString &label, std::function<void()> onPressed = {}, bool isLoading = false,
              QColor backgroundColor = {}, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    void setLabel(const QString &label);
    void setOnPressed(std::function<void()> onPressed);
    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);
    // Invalid: the theme's button colour.
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return m_background; }
    ui::Spinner *spinner() const { return m_spinner; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    QString m_label;
    std::function<void()> m_onPressed;
    bool m_loading = false;
    QColor m_background;
    ui::Spinner *m_spinner;
};

} // namespace tolvex
