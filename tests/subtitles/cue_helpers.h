#pragma once

#include "subtitles/subtitle_cue.h"

#include <QMetaType>
#include <QStringList>

Q_DECLARE_METATYPE(SubtitleCue)

// Compact cue lists for table tests: failures print "0 [1-3.5] text / translation" lines
// instead of opaque structs.

inline SubtitleCue cue(double start, double end, const QString &text, const QString &translation = {},
                       int index = 0)
{
    return SubtitleCue{index, start, end, text, translation};
}

// Numbers the cues 0..n-1, as every list the program hands around is numbered.
inline SubtitleCues numbered(SubtitleCues cues)
{
    for (qsizetype i = 0; i < cues.size(); ++i)
        cues[i].index = int(i);
    return cues;
}

inline QString describe(const SubtitleCues &cues)
{
    QStringList rows;
    for (const SubtitleCue &c : cues) {
        QString row = QStringLiteral("%1 [%2-%3] %4")
                          .arg(c.index)
                          .arg(c.start, 0, 'g', 12)
                          .arg(c.end, 0, 'g', 12)
                          .arg(QString(c.text).replace(QLatin1Char('\n'), QLatin1String("\\n")));
        if (!c.translation.isEmpty())
            row += QStringLiteral(" / ") + c.translation;
        rows.append(row);
    }
    return rows.join(QLatin1Char('\n'));
}
