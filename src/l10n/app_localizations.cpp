/*
 * Turns the translation table into per-language hashes and getters, and keeps the texts of widgets
 * in step with the chosen language. A getter goes through translate() to lookup(), which falls
 * back from the instance's language to English and then to the key. install() records the
 * program's language and sets the root's locale; the LocaleChange events that follow make each
 * follower resolve its language again through l10n() and reapply its texts if it differs.
 */
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QHash>
#include <QWidget>

namespace tolvex {

namespace {

// The order of `texts` must match kLanguages, because localizedValues() indexes both with the same
// number.
struct Row {
    const char *key;
    const char *texts[3]; // English, Hindi, Telugu
};

constexpr Row kRows[] = {
#define TOLVEX_L10N_ROW(name, en, hi, te) {#name, {en, hi, te}},
    TOLVEX_TRANSLATIONS(TOLVEX_L10N_ROW)
#undef TOLVEX_L10N_ROW
};

const char *const kLanguages[] = {"en", "hi", "te"};

// Drops one trailing underscore, so `delete_` becomes "delete". Table rows and getters both pass
// through here, which keeps their keys equal.
QString keyOf(const char *name)
{
    QString key = QString::fromLatin1(name);
    if (key.endsWith(QLatin1Char('_')))
        key.chop(1);
    return key;
}

using Table = QHash<QString, QString>;

// Language code -> table, built once on first use.
const QHash<QString, Table> &localizedValues()
{
    static const QHash<QString, Table> tables = [] {
        QHash<QString, Table> built;
        for (int lang = 0; lang < 3; ++lang) {
            Table &table = built[QString::fromLatin1(kLanguages[lang])];
            for (const Row &row : kRows)
                table.insert(keyOf(row.key), QString::fromUtf8(row.texts[lang]));
        }
        return built;
    }();
    return tables;
}

// The territory is dropped: hi_IN gives "hi".
QString languageCode(const QLocale &locale) { return QLocale::languageToCode(locale.language()); }

} // namespace

QString AppLocalizations::lookup(const QString &code, const QString &key)
{
    const auto &tables = localizedValues();
    if (auto table = tables.constFind(code); table != tables.constEnd()) {
        if (auto text = table->constFind(key); text != table->constEnd())
            return *text;
    }
    // Indexing a const QHash returns a shared copy, which this reference keeps alive until the
    // function returns.
    const Table &english = tables[QStringLiteral("en")];
    if (auto text = english.constFind(key); text != english.constEnd())
        return *text;
    return key;
}

QString AppLocalizations::translate(const QString &key) const { return lookup(languageCode(m_locale), key); }

#define TOLVEX_L10N_GETTER(name, en, hi, te) \
    QString AppLocalizations::name() const { return translate(keyOf(#name)); }
TOLVEX_TRANSLATIONS(TOLVEX_L10N_GETTER)
#undef TOLVEX_L10N_GETTER

QString AppLocalizations::unitsSold(int count) const
{
    // One unit is sold in the singular, in each language.
    return (count == 1 ? unitSold() : unitsSold()).replace(QStringLiteral("{count}"), QString::number(count));
}

QStringList AppLocalizations::keys()
{
    QStringList all;
    for (const Row &row : kRows)
        all << keyOf(row.key);
    return all;
}

bool AppLocalizations::Delegate::isSupported(const QLocale &locale) const
{
    const QString code = languageCode(locale);
    for (const char *supported : kLanguages) {
        if (code == QLatin1String(supported))
            return true;
    }
    return false;
}

const AppLocalizations::Delegate &AppLocalizations::delegate()
{
    static const Delegate instance;
    return instance;
}

QList<QLocale> AppLocalizations::supportedLocales()
{
    return {QLocale(QLocale::English), QLocale(QLocale::Hindi), QLocale(QLocale::Telugu)};
}

namespace {
QLocale &currentLanguage()
{
    static QLocale language(QLocale::English);
    return language;
}

// Applies a screen's translated texts when its language may have changed.
class LanguageFollower : public QObject {
public:
    // The screen is the parent, so the follower is destroyed with it. `apply` already runs once in
    // here, so whatever it touches must exist by then.
    LanguageFollower(QWidget *screen, std::function<void(const AppLocalizations &)> apply)
        : QObject(screen), m_screen(screen), m_apply(std::move(apply))
    {
        screen->installEventFilter(this);
        run();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_screen && (event->type() == QEvent::LocaleChange || event->type() == QEvent::Show))
            run();
        // The event is only observed; returning true would keep it from the screen.
        return false;
    }

private:
    void run()
    {
        const QLocale now = l10n(m_screen).locale();
        if (m_applied && *m_applied == now)
            return;
        // Noted before the call, so an event raised while the texts are applied finds the language
        // done and doesn't run `apply` again.
        m_applied = now;
        m_apply(AppLocalizations(now));
    }

    QWidget *m_screen;
    std::function<void(const AppLocalizations &)> m_apply;
    std::optional<QLocale> m_applied;
};
} // namespace

void AppLocalizations::install(QWidget *root, const QLocale &locale)
{
    const QLocale language = delegate().isSupported(locale) ? locale : QLocale(QLocale::English);
    // Set before the root's locale, because setLocale() sends its events at once and handlers may
    // read current().
    currentLanguage() = language;
    root->setLocale(language);
}

QLocale AppLocalizations::current() { return currentLanguage(); }

void followLanguage(QWidget *screen, std::function<void(const AppLocalizations &texts)> apply)
{
    new LanguageFollower(screen, std::move(apply));
}

std::optional<AppLocalizations> AppLocalizations::of(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        // Qt sets this attribute only where setLocale() was called, not on widgets that inherit a
        // locale. The nearest such ancestor wins, and with none the result is empty.
        if (w->testAttribute(Qt::WA_SetLocale))
            return delegate().load(w->locale());
    }
    return std::nullopt;
}

AppLocalizations l10n(const QWidget *context)
{
    if (auto installed = AppLocalizations::of(context))
        return *installed;
    return AppLocalizations(AppLocalizations::current());
}

} // namespace tolvex
