#pragma once

#include <QString>

// Answers from an AI service are untrusted text. md_to_html escapes everything first and only
// then adds the little markup it makes itself (bold, italic, paragraphs, line breaks), so an
// answer can never bring tags, images or links of its own into the view. Headings, lists,
// code and links are not interpreted: their marks stay visible as text.
namespace ai {

QString md_to_html(const QString &text);

} // namespace ai
