#include "learning/dictionary/offline/spoken_forms.h"

namespace spoken_forms {

const QList<Form> &all()
{
    static const QList<Form> forms = {
        {"don't", "do not", "不；别", "D OW1 N T"},
        {"doesn't", "does not", "不", "D AH1 Z AH0 N T"},
        {"didn't", "did not", "没有；没", "D IH1 D AH0 N T"},
        {"isn't", "is not", "不是", "IH1 Z AH0 N T"},
        {"aren't", "are not", "不是", "AA1 R AH0 N T"},
        {"wasn't", "was not", "不是；没有", "W AA1 Z AH0 N T"},
        {"weren't", "were not", "不是；没有", "W ER1 AH0 N T"},
        {"haven't", "have not", "没有", "HH AE1 V AH0 N T"},
        {"hasn't", "has not", "没有", "HH AE1 Z AH0 N T"},
        {"hadn't", "had not", "没有", "HH AE1 D AH0 N T"},
        {"can't", "cannot", "不能；不会", "K AE1 N T"},
        {"couldn't", "could not", "不能；没能", "K UH1 D AH0 N T"},
        {"won't", "will not", "不会；不愿", "W OW1 N T"},
        {"wouldn't", "would not", "不会；不愿", "W UH1 D AH0 N T"},
        {"shouldn't", "should not", "不应该", "SH UH1 D AH0 N T"},
        {"mustn't", "must not", "不可以；不许", "M AH1 S AH0 N T"},
        {"ain't", "am not, is not, has not", "不是；没有", "EY1 N T"},
        {"i'm", "I am", "我是", "AY1 M"},
        {"you're", "you are", "你是", "Y UH1 R"},
        {"we're", "we are", "我们是", "W IH1 R"},
        {"they're", "they are", "他们是", "DH EH1 R"},
        {"he's", "he is, he has", "他是", "HH IY1 Z"},
        {"she's", "she is, she has", "她是", "SH IY1 Z"},
        {"it's", "it is, it has", "它是；这是", "IH1 T S"},
        {"that's", "that is", "那是", "DH AE1 T S"},
        {"what's", "what is", "什么是", "W AH1 T S"},
        {"there's", "there is", "有", "DH EH1 R Z"},
        {"let's", "let us", "让我们；咱们", "L EH1 T S"},
        {"i've", "I have", "我已经；我有", "AY1 V"},
        {"you've", "you have", "你已经；你有", "Y UW1 V"},
        {"we've", "we have", "我们已经；我们有", "W IY1 V"},
        {"they've", "they have", "他们已经；他们有", "DH EY1 V"},
        {"i'll", "I will", "我会；我将", "AY1 L"},
        {"you'll", "you will", "你会；你将", "Y UW1 L"},
        {"we'll", "we will", "我们会；我们将", "W IY1 L"},
        {"they'll", "they will", "他们会；他们将", "DH EY1 L"},
        {"he'll", "he will", "他会", "HH IY1 L"},
        {"she'll", "she will", "她会", "SH IY1 L"},
        {"it'll", "it will", "它会；这会", "IH1 T AH0 L"},
        {"i'd", "I would, I had", "我会；我已经", "AY1 D"},
        {"you'd", "you would, you had", "你会；你已经", "Y UW1 D"},
        {"gonna", "going to", "将要；打算", "G AA1 N AH0"},
        {"wanna", "want to", "想要", "W AA1 N AH0"},
        {"gotta", "have got to", "必须；得", "G AA1 T AH0"},
        {"gimme", "give me", "给我", "G IH1 M IY0"},
        {"lemme", "let me", "让我", "L EH1 M IY0"},
        {"kinda", "kind of", "有点", "K AY1 N D AH0"},
        {"y'all", "you all", "你们", "Y AO1 L"},
    };
    return forms;
}

} // namespace spoken_forms
