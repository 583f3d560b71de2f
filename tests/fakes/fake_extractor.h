#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <vector>

// A stand-in for the yt-dlp executable: a small Python script pointed to by CORVANE_YTDLP.
// It logs every run (arguments, link, route, client, the cookie file it was given and that
// file's mode) as one JSON line, and answers from a scenario: a list of rules, the first whose
// "when" matches giving the run's stdout (JSON), stderr and exit code. "when" may name "proxy"
// ("" = direct), "client" ("" = default) and "link" (a substring). A rule may also "wait_for"
// a file before answering (to hold a run while the test acts), and "touch_cookies" appends to
// the cookie file it got, as the real extractor does when it saves its jar.
class FakeExtractor {
public:
    using Json = nlohmann::json;

    FakeExtractor()
    {
        old_ = qgetenv("CORVANE_YTDLP");
        had_ = qEnvironmentVariableIsSet("CORVANE_YTDLP");
        QFile f(script());
        f.open(QIODevice::WriteOnly);
        f.write(R"PY(#!/usr/bin/python3
import json, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
def opt(name):
    return args[args.index(name) + 1] if name in args[:args.index('--')] else None
link = args[args.index('--') + 1] if '--' in args else None
proxy = opt('--proxy')
client = ''
ea = opt('--extractor-args')
if ea and ea.startswith('youtube:player_client='):
    client = ea.split('=', 1)[1]
cookies = opt('--cookies')
mode = oct(os.stat(cookies).st_mode & 0o777) if cookies else None
content = open(cookies).read() if cookies else None
call = {'args': args, 'link': link, 'proxy': proxy, 'client': client, 'format': opt('--format'),
        'cookies': cookies, 'cookie_mode': mode, 'cookie_content': content}
with open(os.path.join(here, 'calls.jsonl'), 'a') as log:
    log.write(json.dumps(call) + '\n')
with open(os.path.join(here, 'scenario.json')) as f:
    rules = json.load(f)
for rule in rules:
    when = rule.get('when', {})
    if 'proxy' in when and when['proxy'] != (proxy or ''):
        continue
    if 'client' in when and when['client'] != client:
        continue
    if 'link' in when and when['link'] not in (link or ''):
        continue
    if 'wait_for' in rule:
        for _ in range(400):
            if os.path.exists(rule['wait_for']):
                break
            time.sleep(0.025)
    if rule.get('touch_cookies') and cookies:
        with open(cookies, 'a') as c:
            c.write('# rewritten by the extractor\n')
    if 'stdout' in rule:
        sys.stdout.write(json.dumps(rule['stdout']))
    sys.stderr.write(rule.get('stderr', ''))
    sys.exit(rule.get('exit', 0))
sys.stderr.write('ERROR: no scenario rule for this run\n')
sys.exit(1)
)PY");
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        set_scenario(Json::array());
        qputenv("CORVANE_YTDLP", QFile::encodeName(script()));
    }
    ~FakeExtractor()
    {
        if (had_)
            qputenv("CORVANE_YTDLP", old_);
        else
            qunsetenv("CORVANE_YTDLP");
    }

    QString script() const { return dir_.path() + "/fake-yt-dlp"; }
    QString path(const QString &name) const { return dir_.path() + "/" + name; }

    void set_scenario(const Json &rules)
    {
        QFile f(path("scenario.json"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray::fromStdString(rules.dump()));
        QFile::remove(path("calls.jsonl"));
    }

    std::vector<Json> calls() const
    {
        std::vector<Json> out;
        QFile f(dir_.path() + "/calls.jsonl");
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out.push_back(Json::parse(line.toStdString()));
        return out;
    }

    // Rule helpers.
    static Json ok(const Json &info, const Json &when = Json::object())
    {
        return Json{{"when", when}, {"stdout", info}};
    }
    static Json fail(const std::string &error, const Json &when = Json::object())
    {
        return Json{{"when", when}, {"stderr", "ERROR: " + error + "\n"}, {"exit", 1}};
    }

private:
    QTemporaryDir dir_;
    QByteArray old_;
    bool had_ = false;
};
