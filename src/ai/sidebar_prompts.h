#pragma once

#include <QString>
#include <QStringList>

// What the AI sidebar sends: its six quick questions about the current line and the free
// question. The line always goes in as material (as_material), never as words of the prompt.
namespace ai {

// The quick-question choices, in the order the sidebar offers them.
QStringList quick_choices();

// The prompt of a quick question about `line`; empty for an unknown choice.
QString quick_prompt(const QString &choice, const QString &line);

// The free question about `line` (sent even when the line is empty).
QString free_prompt(const QString &line, const QString &question);

} // namespace ai
