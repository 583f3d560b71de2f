#include "utils/app_error.h"

#include "utils/runtime_log.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

std::string demangle(const char *name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                std::free);
    return (status == 0 && out) ? std::string(out.get()) : std::string(name);
}

// backtrace_symbols gives "binary(mangled+0x12) [0xaddr]"; show the demangled name instead.
std::string pretty_frame(const char *raw)
{
    std::string s(raw);
    const auto open = s.find('(');
    const auto plus = s.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus <= open + 1)
        return s;
    const std::string mangled = s.substr(open + 1, plus - open - 1);
    return s.substr(0, open + 1) + demangle(mangled.c_str()) + s.substr(plus);
}

} // namespace

// Every failure message passes here on its way to the screen or a log, so this is where a key
// that a service echoed back is masked, whatever field it came in.
AppError::AppError(QString message)
    : message_(mask_known_secrets(message)), utf8_(message_.toStdString()), stack_(capture_stack(2))
{
}

std::string capture_stack(int skip)
{
    void *frames[64];
    const int n = backtrace(frames, 64);
    std::unique_ptr<char *, void (*)(void *)> symbols(backtrace_symbols(frames, n), std::free);
    std::string out;
    if (!symbols)
        return out;
    for (int i = skip; i < n; ++i) {
        out += "  at ";
        out += pretty_frame(symbols.get()[i]);
        out += '\n';
    }
    return out;
}

std::string current_exception_type()
{
    const std::type_info *t = abi::__cxa_current_exception_type();
    return t ? demangle(t->name()) : std::string("unknown");
}

std::string describe_current_exception()
{
    try {
        std::string type = current_exception_type();
        std::string message;
        std::string stack;
        try {
            throw;
        } catch (const AppError &e) {
            message = e.what();
            stack = e.stack();
        } catch (const std::exception &e) {
            message = e.what();
        } catch (...) {
            message = "(no message)";
        }
        if (stack.empty())
            stack = capture_stack(2);
        return "Traceback (most recent call last):\n" + stack + type + ": " + message;
    } catch (...) {
        return "unknown failure";
    }
}

QString current_exception_message()
{
    try {
        throw;
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}
