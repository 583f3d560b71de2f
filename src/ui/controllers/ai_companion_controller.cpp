/*
 * Passes every sentence change the study session reports straight to the sidebar, which owns this
 * controller as parent.
 */
#include "ui/controllers/ai_companion_controller.h"

#include "ui/panels/ai_sidebar.h"
#include "ui/session/study_session.h"

AiCompanionController::AiCompanionController(AiSidebar *sidebar, StudySession *session)
    : QObject(sidebar), sidebar_(sidebar)
{
    connect(session, &StudySession::sentence_changed, sidebar, &AiSidebar::set_current_sentence);
}
