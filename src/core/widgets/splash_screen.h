#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tolvex {

// The first thing the window shows: brand, tagline and a spinner with a message; in error mode
// the error text and, when an action is given, a Retry button. Its texts are fixed and it needs
// no provider, so it can stand before anything else is up.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> message{};
        bool isError = false;
        std::optional<QString> errorMessage{};
        std::function<void()> onRetry{};
        // Buttons of the error mode shown before Retry (what the page offers to do about it).
        struct Action {
            QString objectName;
            QString text;
            std::function<void()> run;
        };
        std::vector<Action> actions{};
    };

    explicit SplashScreen(Options options, QWidget *parent = nullptr);
    // Normal mode with a message ("Loading..." when none).
    explicit SplashScreen(const QString &message = {}, QWidget *parent = nullptr);

    // The message or error text the screen shows.
    QString shownText() const;
    bool isError() const { return m_options.isError; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Options m_options;
    QString m_shownText;
};

} // namespace tolvex
