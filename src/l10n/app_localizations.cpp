#include "l10n/app_localizations.h"

#include <QHash>
#include <QWidget>

namespace tolvex {

namespace {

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

QString languageCode(const QLocale &locale) { return QLocale::languageToCode(locale.language()); }

} // namespace

QString AppLocalizations::lookup(const QString &code, const QString &key)
{
    const auto &tables = localizedValues();
    if (auto table = tables.constFind(code); table != tables.constEnd()) {
        if (auto text = table->constFind(key); text != table->constEnd())
            return *text;
    }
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
    return unitsSold().replace(QStringLiteral("{count}"), QString::number(count));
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

void AppLocalizations::install(QWidget *root, const QLocale &locale)
{
    root->setLocale(delegate().isSupported(locale) ? locale : QLocale(QLocale::English));
}

std::optional<AppLocalizations> AppLocalizations::of(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_SetLocale))
            return delegate().load(w->locale());
    }
    return std::nullopt;
}

AppLocalizations l10n(const QWidget *context)
{
    if (auto installed = AppLocalizations::of(context))
        return *installed;
    return AppLocalizations(QLocale(QLocale::English));
}

} // namespace tolvex
