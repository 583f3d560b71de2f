#include "ui/dialogs/shortcut_edit.h"

#include "ui/dialogs/shortcut_keys.h"

#include <QKeyEvent>

ShortcutEdit::ShortcutEdit(QWidget *parent) : QLineEdit(parent) { setReadOnly(true); }

bool ShortcutEdit::event(QEvent *event)
{
    // Every key is ours while the field listens: no shortcut may take it first, and Tab must
    // be recorded rather than move the focus on.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QLineEdit::event(event);
}

void ShortcutEdit::keyPressEvent(QKeyEvent *event)
{
    // Accepted whatever it is: Escape or Return must not close the dialog around the field.
    event->accept();
    const shortcut_keys::KeyCapture capture = shortcut_keys::capture_key(event->key(), event->modifiers());
    if (capture.kind == shortcut_keys::KeyCapture::Kind::ignored)
        return;
    setText(capture.text);
    clearFocus();
}
