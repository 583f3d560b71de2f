#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QAbstractButton;
class QWidget;

// Gives the buttons of a row shorter captions while the row is narrower than it needs for the
// full ones (the control bar between the playlist and the AI sidebar), so no caption is ever
// cut in the middle. The full caption stays as the tool tip.
class CompactLabels : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QPointer<QAbstractButton> button;
        QString full, compact;
    };
    CompactLabels(QWidget *row, std::vector<Entry> entries);
    bool compact() const { return _compact; }
    // Decides again for the row's current width (also done on every resize).
    void refit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(bool compact);

    QWidget *_row;
    std::vector<Entry> _entries;
    bool _compact = false;
    int _full_width = 0; // what the row asked for with the full captions
};
