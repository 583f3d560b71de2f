#include "ui/widgets/compact_labels.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLayout>
#include <QWidget>

CompactLabels::CompactLabels(QWidget *row, std::vector<Entry> entries)
    : QObject(row), _row(row), _entries(std::move(entries))
{
    for (const Entry &e : _entries)
        if (e.button && e.button->toolTip().isEmpty())
            e.button->setToolTip(e.full);
    row->installEventFilter(this);
}

bool CompactLabels::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _row && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        refit();
    return QObject::eventFilter(watched, event);
}

void CompactLabels::refit()
{
    // The full width is measured only while the full captions are shown; in compact form the
    // row's own size hint is the compact one.
    if (!_compact)
        _full_width = _row->layout() ? _row->layout()->sizeHint().width() : _row->sizeHint().width();
    apply(_row->width() < _full_width);
}

void CompactLabels::apply(bool compact)
{
    if (compact == _compact)
        return;
    _compact = compact;
    for (const Entry &e : _entries)
        if (e.button)
            e.button->setText(compact ? e.compact : e.full);
}
