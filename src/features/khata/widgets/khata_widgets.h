#pragma once

// What the ledger's sheets, list, panel and detail page share: the state colours, the amount
// rules of the sheets, the customer avatar with its initials and colour, the last-activity text
// and the frame of a sheet.

#include "models/money.h"
#include "platform/clock/timestamp.h"
#include "platform/ui/icons.h"
#include "shared/widgets/app_text_field.h"

#include <QCoroTask>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QToolButton;

namespace tolvex {
class AppButton;
class CustomerModel;
namespace state {
class AppScope;
}
}
class QVBoxLayout;

namespace tolvex::khata {

inline QColor debtRed() { return QColor(0xEF, 0x44, 0x44); }
inline QColor paidGreen() { return QColor(0x22, 0xC5, 0x5E); }
inline QColor warningAmber() { return QColor(0xF5, 0x9E, 0x0B); }
inline QColor whatsAppGreen() { return QColor(0x25, 0xD3, 0x66); }

// One or more digits, then at most one point and two decimals.
InputFormatter amountFormatter();
// An amount as the amount field shows it: whole rupees without decimals, else two decimals.
QString amountText(Money amount);

// "RK" for Ravi Kumar Singh, "RA" for ravi, "A" for A, "?" for an empty name.
QString initialsOf(const QString &name);
// The avatar palette indexed by the name's first character.
QColor avatarColorOf(const QString &name);
// "No activity", "Today", "Yesterday", "3 days ago", "2 weeks ago" or "Jan 05".
QString lastActivityText(const std::optional<Timestamp> &at);

// A round avatar with a text in it.
class Avatar : public QWidget {
    Q_OBJECT
public:
    Avatar(int radius, QWidget *parent = nullptr);
    void set(const QString &text, const QColor &textColor, const QColor &background, bool bold = true);
    QString text() const { return m_text; }
    QSize sizeHint() const override { return QSize(2 * m_radius, 2 * m_radius); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_radius;
    QString m_text;
    QColor m_textColor;
    QColor m_background;
    bool m_bold = true;
};

// The frame of a ledger sheet: a rounded card with a header (icon, title, close button) and a
// body that scrolls when it does not fit. The close button dismisses the sheet without a result.
class SheetFrame : public QWidget {
    Q_OBJECT
public:
    SheetFrame(ui::Icon icon, const QColor &iconColor, const QString &title, QWidget *parent = nullptr);
    QVBoxLayout *body() const { return m_body; }
    void setTitle(const QString &title);
    // The parts of the credit and payment sheets, each added to the body below the last: the
    // amount in rupees and paise, a free note, the new balance's box (noteBox) and the button.
    AppTextField *addAmountField(const QString &label, const char *objectName);
    AppTextField *addNoteField(const QString &label, const QString &hint, const char *objectName);
    QLabel *addNewBalanceBox(const char *objectName);
    AppButton *addButton(const QString &caption, const QColor &colour, const char *objectName);
    // Closes the sheet that holds this frame.
    void close(bool done);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_title;
    QVBoxLayout *m_body;
};

// The end of a credit or payment sheet's write: the outcome on the screen's snack bar (when the
// screen is still there), then, when the sheet is, it is closed on success or its button given
// back on failure.
void endSheetWrite(QWidget *screen, const QString &message, const QColor &colour, QWidget *sheet,
                   AppButton *button, bool *busy, bool succeeded);

// A wrapping row of small amount chips; `onPicked` gets the chip's index.
QWidget *quickAmountRow(const QStringList &labels, std::function<void(int index)> onPicked, const char *namePrefix,
                        QWidget *parent, int highlighted = -1);

// The customer's box at the top of the credit and payment sheets: avatar, name and balance.
QWidget *sheetCustomerCard(const CustomerModel &customer, const QString &balanceLabel, const QColor &tint, QWidget *parent);

// Asks a question in a dialog inside the window: a title, a text, a quiet "cancel" button and a
// red "confirm" one. Answers true only for the confirm button. The dialog's content is named
// `objectName`; its buttons `objectName` + "Cancel" and + "Confirm", its text + "Text".
QCoro::Task<bool> confirmDialog(QWidget *context, QString objectName, QString title, QString text, QString cancelLabel,
                                QString confirmLabel);

// "Delete Customer?" for the named customer, with CANCEL and DELETE (the dialog is named
// "deleteCustomerDialog"); true for DELETE.
QCoro::Task<bool> confirmCustomerDelete(QWidget *context, QString customerName);

// The customer's overflow button: a menu whose one entry, "Delete Customer" (data "delete",
// named `deleteActionName` when that is given), runs `onDelete`.
QToolButton *customerMenuButton(const QString &objectName, const QString &deleteActionName, std::function<void()> onDelete,
                                QWidget *parent);

// The signed-in shop's name, for the texts sent to a customer; none while nobody is signed in.
std::optional<QString> signedInShopName(state::AppScope &scope);

// Calls the phone number with the desktop's calling application; without one the number is
// copied and a message over `context` says so.
void callCustomer(QWidget *context, const QString &phone);

// Opens `content` in a modal bottom sheet that may take the full height, on a transparent ground.
void openSheet(QWidget *context, QWidget *content);

// A box of a light colour with a line of text, for the "New बाकी" and "New Balance" lines. It
// shows once an amount is typed, and keeps its room while hidden: the sheet does not grow under
// the finger, and the controls around it stay where they were.
QLabel *noteBox(const char *objectName, QWidget *parent);
void setNoteBox(QLabel *box, const QString &html, const QColor &ground, bool shown);

// A credit or payment sheet's button takes presses (`onPressed`) only while an amount is typed
// (`ready`); while the sheet writes (`busy`) it stays as the write left it.
void armSheetButton(AppButton *button, bool ready, bool busy, std::function<void()> onPressed);
// Whether a sheet's write may take the amount typed: not without a positive one, which
// "Please enter a valid amount" on `screen` says.
bool amountEntered(QWidget *screen, Money typed);

} // namespace tolvex::khata
