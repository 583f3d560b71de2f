#pragma once

#include "learning/anki/anki_note.h"

#include <QString>

#include <nlohmann/json.hpp>

// Notes sent to a running card program through its local add-on that answers JSON requests
// ({"action", "version": 6, "params"} → {"result", "error"}) at the address in the setting
// "anki_connect_url". Blocking: call off the GUI thread. Failures throw AppError with the
// message to show.
namespace anki {

inline constexpr const char *DEFAULT_CONNECT_URL = "http://127.0.0.1:8765";

// One request; returns "result". An "error" answer, a refused connection (the program is
// not running) or a reply that is not such JSON throws.
nlohmann::ordered_json
connect_request(const QString &url, const QString &action,
                const nlohmann::ordered_json &params = nlohmann::ordered_json::object());

// Creates our note type and the deck when missing, then adds the note with its audio and
// picture attached as base64. Returns the new note's id.
qint64 send_note(const Note &note);

} // namespace anki
