#include "ai/sidebar_prompts.h"

#include "ai/ai_chat_client.h"

namespace ai {

namespace {

struct Quick {
    const char *choice;
    const char *before; // text before the material
    const char *after;  // text after it
};

const Quick QUICK[] = {
    {"问当前台词", "我对这句台词有疑问：", "。请帮我分析。回答时请分段清晰，每段一个要点。"},
    {"解释整句意思", "请解释这句台词的意思：",
     "\n回答要求：先给整体意思，再分点说明关键词和语气，每段不要太长。"},
    {"重点词汇/短语", "请指出这句台词中的重点词汇或短语，并解释：",
     "\n回答要求：每个词/短语单独一段，包含：词义 + 例句。"},
    {"语法点讲解", "请讲解这句台词里的语法点：", "\n回答要求：每个语法点单独一段，先给结论再给简单例句。"},
    {"文化背景/梗", "这句台词里有什么文化背景或梗吗？", "\n回答要求：分段说明，先解释背景再联系台词。"},
    {"模仿例句", "请用这句台词里的重点表达，再给我两个类似例句：",
     "\n回答要求：每个例句单独一段，并附中文翻译。"},
};

} // namespace

QStringList quick_choices()
{
    QStringList choices;
    for (const Quick &q : QUICK)
        choices << QString::fromUtf8(q.choice);
    return choices;
}

QString quick_prompt(const QString &choice, const QString &line)
{
    for (const Quick &q : QUICK)
        if (choice == QString::fromUtf8(q.choice))
            return QString::fromUtf8(q.before) + as_material(line) + QString::fromUtf8(q.after);
    return {};
}

QString free_prompt(const QString &line, const QString &question)
{
    return QStringLiteral("当前台词：") + as_material(line) + QStringLiteral("\n用户问题：") + question
           + QStringLiteral("\n\n回答要求：分段清晰，每段一个要点，不要所有内容挤在一起。");
}

} // namespace ai
