#pragma once

#include <QObject>

class AiSidebar;
class StudySession;

// The AI companion beside the video: it follows the line on screen (file or live subtitles, and
// a new video's empty line) so the learner can ask about what was just said.
class AiCompanionController : public QObject {
    Q_OBJECT
public:
    AiCompanionController(AiSidebar *sidebar, StudySession *session);

    AiSidebar *sidebar() const { return sidebar_; }

private:
    AiSidebar *sidebar_;
};
