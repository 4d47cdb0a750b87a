#pragma once

// A dialog inside the program's window: a panel with rounded corners, centred over a dimmed
// backdrop that covers the whole window, never wider than the window less its margins, and
// following the window when it is resized. While it is open it keeps the keyboard focus inside
// and holds back the keyboard shortcuts of the page underneath.
//
// Use it like QDialog: subclass it (lay the content out on panel()) or put any widget into it
// with setContent(), call open(), and wait for finished(int), or co_await showDialog(). done(),
// accept() and reject() close it; Escape and a click on the backdrop call reject() when the
// options allow it.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QFrame;

namespace tolvex::ui {

struct DialogOptions {
    // A click on the dimmed backdrop closes the dialog (as reject()).
    bool barrierDismissible = true;
    // Escape closes the dialog (as reject()).
    bool escapeDismisses = true;
    // The panel's width at most; a narrower window gives it its own width less the margins.
    int maxWidth = 560;
    int cornerRadius = 16;
    // Space kept free between the panel and the window's edges.
    int horizontalMargin = 16;
    int verticalMargin = 24;
};

class ModalDialog : public QWidget {
    Q_OBJECT
public:
    enum DialogCode { Rejected = 0, Accepted = 1 };

    // Over the window of `context`; hidden until open().
    explicit ModalDialog(QWidget *context, DialogOptions options = {});
    ~ModalDialog() override;

    // The dialog that holds the widget, or null.
    static ModalDialog *of(const QWidget *inside);

    // The rounded panel: lay the dialog's content out on it.
    QFrame *panel() const { return m_panel; }
    // Puts `content` into the panel (the dialog owns it).
    void setContent(QWidget *content);
    const DialogOptions &options() const { return m_options; }
    void setOptions(const DialogOptions &options);

    // Shows the dialog (show() does the same).
    void open();
    void done(int result);
    void accept() { done(Accepted); }
    virtual void reject() { done(Rejected); }
    int result() const { return m_result; }
    bool isOpen() const { return m_open; }
    // The page widget that asked (the context it was made with), unless that was a window.
    QWidget *askedBy() const { return m_askedBy; }

Q_SIGNALS:
    void finished(int result);
    void accepted();
    void rejected();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void begin();
    void layoutPanel();
    void keepFocusInside(QWidget *now);
    void focusFirstControl();
    void applyShape();

    QWidget *m_window;
    QPointer<QWidget> m_askedBy;
    QFrame *m_panel;
    DialogOptions m_options;
    QPointer<QWidget> m_focusBefore;
    int m_result = Rejected;
    bool m_open = false;
};

// Opens `content` in a dialog over the window of `context` and waits until it closes; answers its
// result (Rejected when the backdrop or Escape closed it). The dialog and its content are deleted
// afterwards. Content closes it with ModalDialog::of(this)->done(result).
QCoro::Task<int> showDialog(QWidget *context, QWidget *content, DialogOptions options = {});

// Closes (as reject()) the open dialogs that `page` or a widget inside it asked: a question a
// page asked goes with the page, also when the page is only put aside for a later visit.
void rejectDialogsAskedBy(const QWidget *page);

// Waits until an open dialog closes; answers its result. The caller keeps ownership.
QCoro::Task<int> dialogResult(ModalDialog *dialog);

} // namespace tolvex::ui
