#pragma once

// The building blocks every settings tab uses: the section card, field labels, text fields bound
// to the shared form, drop-downs and the wide / narrow arrangements.

#include "features/settings/screens/settings_form.h"
#include "platform/ui/icons.h"

#include <QColor>
#include <QCoroTask>
#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <QComboBox>
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tolvex::settingsUi {

// A rounded card: the icon on a tinted square, the bold title and an optional badge at the right,
// then the content.
class SectionCard : public QFrame {
    Q_OBJECT
public:
    SectionCard(ui::Icon icon, const QColor &accent, const QString &title, QWidget *parent = nullptr);
    QVBoxLayout *content() const { return m_content; }
    void addWidget(QWidget *widget);
    // Puts a widget at the right end of the title row (the card takes it over).
    void setBadge(QWidget *badge);

private:
    QHBoxLayout *m_titleRow;
    QVBoxLayout *m_content;
};

QLabel *fieldLabel(const QString &label, bool required = false);
// Plain text (a name or an address is never drawn as markup) in the muted colour.
QLabel *mutedText(const QString &text, int pointSize = 12);

// A field bound to one text of the form: it shows the form's text and writes what is typed.
QWidget *boundTextField(SettingsForm &form, SettingsForm::Field field, const QString &objectName,
                        const QString &hint = {}, int lines = 1, bool enabled = true);
// A field that keeps what is typed to itself.
QWidget *looseTextField(const QString &value, const QString &objectName, const QString &hint = {});

// A labelled control (label above).
QWidget *labelled(const QString &label, QWidget *control, bool required = false);

// A drop-down of texts; a value that is not listed shows the first option as chosen.
QComboBox *dropdown(const QString &value, const QStringList &options, const QString &objectName,
                    std::function<void(const QString &)> onChanged);

// Side by side with equal widths (wide) or one under another (narrow), 16 apart.
QWidget *responsiveFields(bool wide, const QList<QWidget *> &fields);
// Two equal top-aligned columns (wide), or the left items, a 24 gap and the right items.
QWidget *responsiveColumns(bool wide, const QList<QWidget *> &left, const QList<QWidget *> &right);

// A thin line between parts of a card.
QWidget *divider();

// The row of a confirmation dialog: "Cancel" (objectName + "Cancel") and a red confirming
// button (objectName + "Confirm") that close the dialog holding `content`.
QWidget *dialogButtons(QWidget *content, const QString &confirm, const QString &objectName);
// Shows `content` in a dialog over the page; true when the confirming button closed it.
QCoro::Task<bool> confirm(QWidget *page, QWidget *content);

// A small rounded pill with a coloured text on its colour at 12 % (badges such as "ACTIVE").
QLabel *pill(const QString &text, const QColor &color, const QString &objectName);

} // namespace tolvex::settingsUi
