#pragma once

#include <QList>
#include <QString>

// The user manual, compiled into the program so it is there even when nothing else is: an
// ordered list of chapters, each a title and a body in Qt's rich-text HTML subset. The bodies
// are written by hand; the shortcut chapter in particular is not generated from the shortcut
// table, so a test can notice when the two drift apart.
struct ManualChapter {
    QString title;
    QString body;
};

// The thirteen chapters, in reading order.
const QList<ManualChapter> &manual_chapters();

// A key name as a dark monospace badge, with a non-breaking space on each side.
QString key_badge(const QString &key);
// A phrase in the accent colour, bold.
QString emphasized(const QString &text);
