// corvane-cli: the subtitle file commands run here; every other command runs in
// corvane-cli-full, which this process becomes.
//
// Those commands need libVLC, PortAudio, the recognisers, curl and Qt's network modules:
// about 90 shared libraries that the dynamic loader maps and relocates before main (some
// 16 ms of processor time, against 3.5 ms for Qt Core alone). Linked against Qt Core and the
// subtitle readers only, a script converting subtitles pays for none of that; exec keeps the
// process id, the standard streams and the exit code, so callers see one program.

#include "cli/cli_common.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Asked before anything else so the other commands pay for no start-up of our own.
// `subs sync` goes on: the video may be an address, and ffmpeg must then see the proxy
// rule that only the full program applies (it decodes minutes of sound anyway); so does
// `subs words`, which reads the offline dictionary.
bool runs_here(int argc, char **argv)
{
    if (argc < 2)
        return true;
    if (std::strcmp(argv[1], "subs") == 0)
        return argc < 3 || (std::strcmp(argv[2], "sync") != 0 && std::strcmp(argv[2], "words") != 0);
    for (const char *name : {"--help", "-h", "--version"}) {
        if (std::strcmp(argv[1], name) == 0)
            return true;
    }
    return false;
}

// Beside this program, in the build folder and in an installation alike (the other
// program finds its models and resources from its own folder, so it must live here too).
std::string full_program()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::string path(self, size_t(n));
    return path.substr(0, path.rfind('/') + 1) + "corvane-cli-full";
}

int run_full(char **argv)
{
    const std::string program = full_program();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "无法启动 %s（%s）\n", program.empty() ? "corvane-cli-full" : program.c_str(),
                 std::strerror(errno));
    return CLI_FAILED;
}

} // namespace

int main(int argc, char **argv)
{
    if (!runs_here(argc, argv))
        return run_full(argv);
    return run_cli(argc, argv, {{QStringLiteral("subs"), cmd_subs}});
}
