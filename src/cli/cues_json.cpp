#include "cli/cues_json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The text is UTF-8 from QString::toUtf8, which is always well formed (a lone surrogate
// becomes '?'), so every byte from 0x20 up except the quote and the backslash goes out as
// it is, as in nlohmann's dump without ensure_ascii.
void append_json_string(std::string &out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    out += '"';
    const char *run = bytes.constData();
    const char *const end = run + bytes.size();
    for (const char *p = run; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, p);
        run = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        }
        }
    }
    out.append(run, end);
    out += '"';
}

void append_int(std::string &out, long long value)
{
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// nlohmann's own shortest form ("1.0", "4.418", "1e-05"), so the figures read as before.
void append_double(std::string &out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char digits[64];
    out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, value));
}

void append_cue(std::string &out, const SubtitleCue &c)
{
    out += "    {\n      \"index\": ";
    append_int(out, c.index);
    out += ",\n      \"start\": ";
    append_double(out, c.start);
    out += ",\n      \"end\": ";
    append_double(out, c.end);
    out += ",\n      \"text\": ";
    append_json_string(out, c.text);
    out += ",\n      \"translation\": ";
    append_json_string(out, c.translation);
    out += "\n    }";
}

} // namespace

void write_cues_json(std::FILE *file, const QString &encoding, const SubtitleCues &cues,
                     std::optional<int> skipped)
{
    // Written out in pieces of about 64 KiB: a whole film's JSON in one string took a few
    // megabytes of fresh pages, each one a page fault.
    constexpr size_t piece = 64 * 1024;
    std::string out;
    out.reserve(piece + 4096);
    const auto flush = [&] {
        std::fwrite(out.data(), 1, out.size(), file);
        out.clear();
    };
    out += "{\n  \"encoding\": ";
    append_json_string(out, encoding);
    if (skipped) {
        out += ",\n  \"skipped\": ";
        append_int(out, *skipped);
    }
    if (cues.isEmpty()) {
        out += ",\n  \"cues\": []\n}\n";
        flush();
        return;
    }
    out += ",\n  \"cues\": [\n";
    for (qsizetype i = 0; i < cues.size(); ++i) {
        if (i > 0)
            out += ",\n";
        append_cue(out, cues[i]);
        if (out.size() >= piece)
            flush();
    }
    out += "\n  ]\n}\n";
    flush();
}
