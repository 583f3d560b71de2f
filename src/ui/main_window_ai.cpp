#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include "ui/panels/ai_sidebar.h"

#include <QSplitter>

void MainWindow::_init_ai_sidebar(QSplitter *splitter)
{
    auto *sidebar = new AiSidebar(splitter);
    sidebar->setObjectName(QStringLiteral("ai_sidebar"));
    // Narrower than the panel allows, so the video keeps most of the window.
    sidebar->setMinimumWidth(320);
    sidebar->setMaximumWidth(420);
    ai_sidebar = sidebar;
    // Every change of the line on screen (file or live subtitles, a new video's empty line).
    connect(_session, &StudySession::sentence_changed, sidebar, &AiSidebar::set_current_sentence);
}
