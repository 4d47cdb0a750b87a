#pragma once

#include "l10n/translation_table.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>

#include <optional>

class QWidget;

namespace tolvex {

// The translatable texts of the program in English, Hindi and Telugu. A text is asked for by
// key and comes in the instance's language, falling back to English and then to the key.
// Instances are cheap; make them on demand.
class AppLocalizations {
public:
    explicit AppLocalizations(QLocale locale) : m_locale(std::move(locale)) {}

    QLocale locale() const { return m_locale; }

    // The translations installed above the widget (see install()), or none.
    static std::optional<AppLocalizations> of(const QWidget *context);

    // Makes `locale` the language of `root` and of every widget under it, and the program's
    // current language. Widgets are sent a QEvent::LocaleChange and retranslate themselves. An
    // unsupported locale becomes English.
    static void install(QWidget *root, const QLocale &locale);
    // The language last installed (English before any): what a screen built before it is
    // attached to the window reads.
    static QLocale current();

    // What the root application needs to pick and load a language.
    class Delegate {
    public:
        // True for the languages "en", "hi" and "te" (compared in QLocale's canonical form).
        bool isSupported(const QLocale &locale) const;
        AppLocalizations load(const QLocale &locale) const { return AppLocalizations(locale); }
        bool shouldReload() const { return false; }
    };
    static const Delegate &delegate();
    static QList<QLocale> supportedLocales();

    // One getter per key; the key `delete` is read through deleteLabel().
#define TOLVEX_L10N_GETTER(name, en, hi, te) QString name() const;
    TOLVEX_TRANSLATIONS(TOLVEX_L10N_GETTER)
#undef TOLVEX_L10N_GETTER
    QString deleteLabel() const { return delete_(); }

    // "{count} units sold" with the count filled in.
    QString unitsSold(int count) const;

    // Every key, in table order.
    static QStringList keys();
    // The lookup with its fall-backs, for a language code ("en", "hi", "te", or any other).
    static QString lookup(const QString &languageCode, const QString &key);

private:
    QString translate(const QString &key) const;

    QLocale m_locale;
};

// The translations for a screen: those installed above it, or the program's current language
// when none are (a screen that is not attached to the window yet).
AppLocalizations l10n(const QWidget *context);

// Calls `apply` with the screen's translations now, and again whenever they may have changed:
// the language changes, or the screen is shown in a window of another language. Screens set
// their translated texts there, so they read right on first show and after a change.
void followLanguage(QWidget *screen, std::function<void(const AppLocalizations &texts)> apply);

} // namespace tolvex
