#pragma once

#include <QLineEdit>

// A read-only field that records the next key press as a sequence text ("Ctrl+Shift+K").
class ShortcutEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ShortcutEdit(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
