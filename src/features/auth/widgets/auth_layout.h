#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tolvex {

// The frame of every signed-out screen: a brand panel with the product's name, a headline and
// three feature lines beside a form panel that carries the screen's form (two panels on tablets
// and desktops, one column on phones). The form keeps a light look whatever the theme.
class AuthLayout : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString subtitle;
        // The admin console's variant: purple gradient and heading, admin texts.
        bool adminMode = false;
        // When given, a Back control stands above the heading.
        std::function<void()> onBack;
    };

    AuthLayout(QWidget *child, Options options, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    QString title() const { return m_options.title; }
    QString subtitle() const { return m_options.subtitle; }

    // The narrow (phone) layout is shown.
    bool isNarrow() const { return m_narrow; }
    // The Back control of the layout shown, or null without a back action.
    QAbstractButton *backButton() const;
    QWidget *child() const { return m_child; }
    QWidget *brandPanel() const { return m_brand; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildBrandPanel();
    void buildFormPanel();
    void applyWidth(int width);

    Options m_options;
    QWidget *m_child;
    QWidget *m_brand = nullptr;
    QWidget *m_form = nullptr;
    QLabel *m_headline = nullptr;
    // Narrow layout.
    QWidget *m_narrowTop = nullptr;
    QWidget *m_narrowHeader = nullptr;
    QAbstractButton *m_narrowBack = nullptr;
    QLabel *m_narrowTitle = nullptr;
    QLabel *m_narrowSubtitle = nullptr;
    // Two-panel layout.
    QAbstractButton *m_wideBack = nullptr;
    QLabel *m_wideTitle = nullptr;
    QLabel *m_wideSubtitle = nullptr;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QScrollArea *m_scroll = nullptr;
    bool m_narrow = false;
    int m_appliedWidth = -1;
};

} // namespace tolvex
